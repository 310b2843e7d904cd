#include "database/sqlite/sync_metadata.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/time.hpp"

namespace morvane::database {

namespace {

constexpr const char* kSelectLastAlterId =
    "SELECT last_alter_id FROM sync_metadata \n"
    "         WHERE table_name = ? AND client_id = ? AND firm_id = ?";

constexpr const char* kUpsertLastAlterId =
    "INSERT INTO sync_metadata \n"
    "        (table_name, client_id, firm_id, last_alter_id, last_sync_timestamp) \n"
    "        VALUES (?, ?, ?, ?, ?)\n"
    "        ON CONFLICT (table_name, client_id, firm_id) \n"
    "        DO UPDATE SET last_alter_id = ?, last_sync_timestamp = ?";

}  // namespace

std::int64_t get_last_alter_id(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                               std::string_view firm_id) {
  core::out::print("[DEBUG] Getting last alter_id for {}", table_name);
  const std::string table(table_name), client(client_id), firm(firm_id);
  auto connection = pool.acquire();
  SQLite::Statement query(*connection, kSelectLastAlterId);
  query.bind(1, table);
  query.bind(2, client);
  query.bind(3, firm);
  if (!query.executeStep()) {
    core::out::line("[DEBUG] No last alter_id found, using default 0");
    return 0;
  }
  const auto column = query.getColumn(0);
  if (column.getType() != SQLITE_INTEGER) {
    throw core::Error(fmt::format("last_alter_id of {} is not an integer", table));
  }
  const std::int64_t value = column.getInt64();
  core::out::print("[DEBUG] Found last alter_id: {}", value);
  return value;
}

void update_last_alter_id(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                          std::string_view firm_id, std::int64_t alter_id, core::TimePoint now) {
  core::out::print("[DEBUG] Updating last alter_id for {} to {}", table_name, alter_id);
  const std::string timestamp = core::format_timestamp(now);
  const std::string table(table_name), client(client_id), firm(firm_id);
  SQLite::Statement statement(connection, kUpsertLastAlterId);
  statement.bind(1, table);
  statement.bind(2, client);
  statement.bind(3, firm);
  statement.bind(4, alter_id);
  statement.bind(5, timestamp);
  statement.bind(6, alter_id);
  statement.bind(7, timestamp);
  statement.exec();
  core::out::line("[DEBUG] Updated last alter_id successfully");
}

}  // namespace morvane::database
