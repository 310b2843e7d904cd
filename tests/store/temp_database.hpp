#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "store/db_pool.hpp"
#include "support/temp_home.hpp"

namespace morvane::test {

// A fresh database file with a pool on it, and plain reads for assertions.
class TempDatabase {
 public:
  TempDatabase() : file_(home_.path() / "test.db") {
    SQLite::Database(file_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    pool_ = std::make_unique<store::SqlitePool>(file_, 5);
  }

  store::SqlitePool& pool() { return *pool_; }

  void exec(const std::string& sql) { pool_->execute(sql); }

  // Every row of a query, each cell as text ("NULL" for SQL NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto connection = pool_->acquire();
    SQLite::Statement query(*connection, sql);
    std::vector<std::vector<std::string>> result;
    while (query.executeStep()) {
      auto& row = result.emplace_back();
      for (int i = 0; i < query.getColumnCount(); ++i) {
        auto column = query.getColumn(i);
        row.push_back(column.isNull() ? "NULL" : column.getString());
      }
    }
    return result;
  }

  bool table_exists(const std::string& name) {
    return !rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'").empty();
  }

 private:
  TempHome home_;
  std::filesystem::path file_;
  std::unique_ptr<store::SqlitePool> pool_;
};

using Rows = std::vector<std::vector<std::string>>;

}  // namespace morvane::test
