#pragma once
// The local rows that the analytics sync copies, each as one JSON object
// text: a configured table's rows of one client and firm, read a batch at a
// time, and the client's and firm's `config` row.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "store/db_pool.hpp"

namespace morvane::store {

// SELECT json_object('column', "column", ...) as json_data FROM "table"
// WHERE client_id = ? AND firm_id = ?
std::string json_rows_statement(std::string_view table_name, const std::vector<std::string>& columns);

// The rows of one statement of json_rows_statement for one client and firm,
// stepped through one at a time so that no more than a batch is ever held.
// Holds a pooled connection until it is destroyed. The caller holds the
// DbPool lock; errors are thrown with the database's text.
class JsonRows {
 public:
  JsonRows(SqlitePool& pool, const std::string& statement, std::string_view client_id, std::string_view firm_id);

  // The next row's text, or none after the last row.
  std::optional<std::string> next();

 private:
  SqlitePool::Connection connection_;
  SQLite::Statement query_;
};

// The pair's `config` row (at most one) as JSON object texts.
std::vector<std::string> read_config_rows(SqlitePool& pool, std::string_view client_id, std::string_view firm_id);

}  // namespace morvane::store
