#include "database/sqlite/store.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "core/out.hpp"
#include "database/sqlite/row_keys.hpp"
#include "database/sqlite/sql.hpp"
#include "database/sqlite/sync_status.hpp"

namespace morvane::database {

namespace {

bool is_key_column(const std::string& name) { return name == "client_id" || name == "firm_id" || name == "line_id"; }

// Whether the pair's rows that are stored now have not been synced yet.
bool has_unsynced_rows(SQLite::Database& database, const std::string& table, const std::string& client,
                       const std::string& firm) {
  std::string status;
  try {
    SQLite::Statement query(database,
                            "SELECT sync_status FROM sync_status WHERE table_name = ? AND client_id = ? AND firm_id = ?");
    query.bind(1, table);
    query.bind(2, client);
    query.bind(3, firm);
    if (!query.executeStep() || query.getColumn(0).isNull()) return false;
    status = query.getColumn(0).getString();
  } catch (const SQLite::Exception&) {
    // Without a status table there is no record of unsynced rows: replace
    // all, and let the status mark after the commit report the problem.
    return false;
  }
  return status == kStatusPending || status == kStatusInProgress || status == kStatusFailed;
}

bool has_guid_column(SQLite::Database& database, const std::string& table) {
  SQLite::Statement query(database, "SELECT 1 FROM pragma_table_info(?) WHERE name = 'guid'");
  query.bind(1, table);
  return query.executeStep();
}

void delete_rows(SQLite::Database& database, const std::string& table, const std::string& client,
                 const std::string& firm, const std::vector<core::Json>& rows, bool keep_other_guids) {
  std::string sql = "DELETE FROM " + quote_identifier(table) + " WHERE client_id = ? AND firm_id = ?";
  std::string guids;
  if (keep_other_guids) {
    core::Json list = core::Json::array();
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      if (auto guid = row.find("guid"); guid != row.end() && !guid->is_null()) list.push_back(*guid);
    }
    guids = core::write_json(list);
    sql += " AND \"guid\" IN (SELECT value FROM json_each(?))";
  }
  SQLite::Statement statement(database, sql);
  statement.bind(1, client);
  statement.bind(2, firm);
  if (keep_other_guids) statement.bind(3, guids);
  statement.exec();
}

// Prepared INSERT statements by column list: rows of one table mostly share
// their keys, and preparing once per list keeps large imports fast.
class InsertStatements {
 public:
  InsertStatements(SQLite::Database& database, std::string table)
      : database_(database), table_(std::move(table)) {}

  SQLite::Statement& for_columns(const std::vector<std::string>& columns) {
    auto found = statements_.find(columns);
    if (found != statements_.end()) return *found->second;
    std::string names, parameters;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) {
        names += ", ";
        parameters += ", ";
      }
      names += quote_identifier(columns[i]);
      parameters += "?";
    }
    auto statement = std::make_unique<SQLite::Statement>(
        database_, "INSERT INTO " + quote_identifier(table_) + " (" + names + ") VALUES (" + parameters + ")");
    return *statements_.emplace(columns, std::move(statement)).first->second;
  }

 private:
  SQLite::Database& database_;
  std::string table_;
  std::map<std::vector<std::string>, std::unique_ptr<SQLite::Statement>> statements_;
};

}  // namespace

TableResult store_table_rows(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                             std::string_view firm_id, std::vector<core::Json> rows) {
  const std::string table(table_name), client(client_id), firm(firm_id);
  if (rows.empty()) return TableResult{table, true, 0, std::nullopt};

  const bool numbered = table.starts_with("raw_trn");
  rows = add_row_keys(std::move(rows), client, firm, numbered);

  std::uint64_t count = 0;
  {
    auto connection = pool.acquire();
    SQLite::Transaction transaction(*connection);
    const bool keep_other_guids =
        has_unsynced_rows(*connection, table, client, firm) && has_guid_column(*connection, table);
    delete_rows(*connection, table, client, firm, rows, keep_other_guids);
    core::out::print("Deleted existing data for table {} with client_id {} and firm_id {}", table, client, firm);

    InsertStatements inserts(*connection, table);
    std::vector<std::string> columns;
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      columns.assign({"client_id", "firm_id"});
      if (numbered) columns.emplace_back("line_id");
      for (const auto& [key, value] : row.items()) {
        if (!is_key_column(key)) columns.push_back(key);
      }
      auto& statement = inserts.for_columns(columns);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        bind_json_value(statement, static_cast<int>(i) + 1, row.at(columns[i]));
      }
      statement.exec();
      statement.reset();
      ++count;
    }
    transaction.commit();
  }

  update_sync_status(pool, table, client, firm, kStatusPending, static_cast<std::int64_t>(count), std::nullopt);
  core::out::print("Inserted {} records into table {}", count, table);
  return TableResult{table, true, count, std::nullopt};
}

}  // namespace morvane::database
