#include "database/sqlite/sync_status.hpp"

#include <SQLiteCpp/Statement.h>


namespace morvane::database {

namespace {

constexpr const char* kUpsertSyncStatus =
    "INSERT INTO sync_status \n"
    "        (table_name, client_id, firm_id, last_sync_timestamp, sync_status, records_count, error_message) \n"
    "        VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "        ON CONFLICT (table_name, client_id, firm_id) \n"
    "        DO UPDATE SET last_sync_timestamp = ?, sync_status = ?, records_count = ?, error_message = ?";

}  // namespace

void update_sync_status(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                        std::string_view firm_id, std::string_view status, std::optional<std::int64_t> records_count,
                        std::optional<std::string> error_message, core::TimePoint now) {
  const std::string timestamp = core::format_utc_timestamp(now);
  auto connection = pool.acquire();
  SQLite::Statement statement(*connection, kUpsertSyncStatus);
  const std::string table(table_name), client(client_id), firm(firm_id), word(status);
  statement.bind(1, table);
  statement.bind(2, client);
  statement.bind(3, firm);
  // The same values twice: once for the insert, once for the update.
  for (int offset : {4, 8}) {
    statement.bind(offset, timestamp);
    statement.bind(offset + 1, word);
    if (records_count) {
      statement.bind(offset + 2, *records_count);
    } else {
      statement.bind(offset + 2);
    }
    if (error_message) {
      statement.bind(offset + 3, *error_message);
    } else {
      statement.bind(offset + 3);
    }
  }
  statement.exec();
}

}  // namespace morvane::database
