/*
 * Keeps one row of sync state per table, client and firm, and answers questions about those rows.
 * Both update_sync_status overloads end in a single upsert that overwrites the earlier row, so
 * only a table's latest outcome survives. The functions that take a pool hold a connection for the
 * length of the call and return copies; those that take a database run on the caller's connection
 * and so see what its open transaction has already written.
 */
#include "store/sync_status.hpp"

#include <utility>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/time.hpp"

namespace morvane::store {

namespace {

// Eleven parameters: 1 to 3 are the key, 4 to 7 the inserted values, 8 to 11 the same values for
// the update. The conflict clause needs a unique key on exactly these three columns, which the
// primary key in kCreateSyncStatusTable provides.
constexpr const char* kUpsertSyncStatus =
    "INSERT INTO sync_status \n"
    "        (table_name, client_id, firm_id, last_sync_timestamp, sync_status, records_count, error_message) \n"
    "        VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "        ON CONFLICT (table_name, client_id, firm_id) \n"
    "        DO UPDATE SET last_sync_timestamp = ?, sync_status = ?, records_count = ?, error_message = ?";

constexpr const char* kSelectSyncStatuses = "SELECT * FROM sync_status WHERE client_id = ? AND firm_id = ?";

// The words repeat kStatusPending, kStatusInProgress and kStatusFailed as literals, so a change to
// those constants has to be made here too. A row whose status is null matches none of them and is
// left out.
constexpr const char* kSelectUnsyncedTables =
    "SELECT table_name, sync_status FROM sync_status\n"
    "WHERE client_id = ? AND firm_id = ?\n"
    "AND sync_status IN ('pending', 'in_progress', 'failed')";

constexpr const char* kSelectTableStatus =
    "SELECT sync_status FROM sync_status WHERE table_name = ? AND client_id = ? AND firm_id = ?";

// The null check comes first because getString alone would turn a null into an empty text.
std::optional<std::string> text_column(const SQLite::Statement& row, const char* name) {
  const SQLite::Column column = row.getColumn(name);
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

// For columns a SyncStatus cannot do without. The table declares sync_status without NOT NULL, so
// a null there is possible, and one such row makes the whole read throw.
std::string required_text_column(const SQLite::Statement& row, const char* name) {
  auto value = text_column(row, name);
  if (!value) throw core::Error(fmt::format("unexpected null in column \"{}\"", name));
  return std::move(*value);
}

// Without the null check an unknown count would read as 0, which is a valid count.
std::optional<std::int64_t> integer_column(const SQLite::Statement& row, const char* name) {
  const SQLite::Column column = row.getColumn(name);
  if (column.isNull()) return std::nullopt;
  return column.getInt64();
}

}  // namespace

core::RecordFields SyncStatus::fields() const {
  // Generic, as it serves both text and integer optionals. An absent value becomes an explicit
  // JSON null, so the key is present either way.
  const auto nullable = [](const auto& value) { return value ? core::Json(*value) : core::Json(nullptr); };
  return {{"table_name", table_name},
          {"client_id", client_id},
          {"firm_id", firm_id},
          {"last_sync_timestamp", nullable(last_sync_timestamp)},
          {"sync_status", sync_status},
          {"records_count", nullable(records_count)},
          {"error_message", nullable(error_message)}};
}

void update_sync_status(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                        std::string_view firm_id, std::string_view status, std::optional<std::int64_t> records_count,
                        std::optional<std::string> error_message, core::TimePoint now) {
  auto connection = pool.acquire();
  update_sync_status(*connection, table_name, client_id, firm_id, status, records_count, std::move(error_message), now);
}

void update_sync_status(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                        std::string_view firm_id, std::string_view status, std::optional<std::int64_t> records_count,
                        std::optional<std::string> error_message, core::TimePoint now) {
  const std::string timestamp = core::format_utc_timestamp(now);
  SQLite::Statement statement(connection, kUpsertSyncStatus);
  // The views need not end in a null byte, which bind expects of a plain character pointer, so
  // they are copied into strings first.
  const std::string table(table_name), client(client_id), firm(firm_id), word(status);
  statement.bind(1, table);
  statement.bind(2, client);
  statement.bind(3, firm);
  // The same values twice: once for the insert, once for the update.
  for (int offset : {4, 8}) {
    // Offset 4 fills parameters 4 to 7 and offset 8 fills 8 to 11, in the order timestamp, status,
    // count, error.
    statement.bind(offset, timestamp);
    statement.bind(offset + 1, word);
    if (records_count) {
      statement.bind(offset + 2, *records_count);
    } else {
      // bind with only an index binds NULL. On an update this erases the count of the previous run
      // instead of keeping it, and the error message below is treated alike.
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

std::vector<SyncStatus> read_sync_statuses(SqlitePool& pool, std::string_view client_id, std::string_view firm_id) {
  auto connection = pool.acquire();
  SQLite::Statement query(*connection, kSelectSyncStatuses);
  query.bind(1, std::string(client_id));
  query.bind(2, std::string(firm_id));
  std::vector<SyncStatus> rows;
  while (query.executeStep()) {
    // Found by name, so the table's column order does not matter; a missing
    // column throws.
    rows.push_back(SyncStatus{
        .table_name = required_text_column(query, "table_name"),
        .client_id = required_text_column(query, "client_id"),
        .firm_id = required_text_column(query, "firm_id"),
        .last_sync_timestamp = text_column(query, "last_sync_timestamp"),
        .sync_status = required_text_column(query, "sync_status"),
        .records_count = integer_column(query, "records_count"),
        .error_message = text_column(query, "error_message"),
    });
  }
  return rows;
}

std::string sync_pairs_statement(bool by_client, bool by_firm) {
  // A pair has one row per table, so DISTINCT is what reduces them to one result per pair.
  std::string statement = "SELECT DISTINCT client_id, firm_id FROM sync_status";
  if (by_client && by_firm) {
    statement += " WHERE client_id = ? AND firm_id = ?";
  } else if (by_client) {
    // Only the two flags shape the text; the identifiers themselves are bound by read_sync_pairs.
    // The placeholders stand client first, then firm, and that function binds in the same order.
    statement += " WHERE client_id = ?";
  } else if (by_firm) {
    statement += " WHERE firm_id = ?";
  }
  return statement;
}

std::vector<ClientFirm> read_sync_pairs(SqlitePool& pool, const std::optional<std::string>& client_id,
                                        const std::optional<std::string>& firm_id) {
  auto connection = pool.acquire();
  SQLite::Statement query(*connection, sync_pairs_statement(client_id.has_value(), firm_id.has_value()));
  // Parameters are numbered by what is given: with both identifiers the client is 1 and the firm
  // 2, with the firm alone the firm is 1.
  int index = 1;
  if (client_id) query.bind(index++, *client_id);
  if (firm_id) query.bind(index, *firm_id);
  std::vector<ClientFirm> pairs;
  while (query.executeStep()) pairs.push_back({query.getColumn(0).getString(), query.getColumn(1).getString()});
  return pairs;
}

std::set<std::string, std::less<>> read_unsynced_tables(SqlitePool& pool, std::string_view client_id,
                                                        std::string_view firm_id) {
  auto connection = pool.acquire();
  SQLite::Statement query(*connection, kSelectUnsyncedTables);
  query.bind(1, std::string(client_id));
  query.bind(2, std::string(firm_id));
  // A table without a sync_status row is not in the set either, so absence does not prove that it
  // was synced. The transparent comparison lets callers look names up by string_view.
  std::set<std::string, std::less<>> names;
  while (query.executeStep()) names.insert(query.getColumn(0).getString());
  return names;
}

std::optional<std::string> read_table_status(SQLite::Database& connection, std::string_view table_name,
                                             std::string_view client_id, std::string_view firm_id) {
  SQLite::Statement query(connection, kSelectTableStatus);
  query.bind(1, std::string(table_name));
  query.bind(2, std::string(client_id));
  query.bind(3, std::string(firm_id));
  // The three bound values are the whole primary key, so one step is enough. The step has to come
  // before the column is read, as there is no current row until it succeeds.
  if (!query.executeStep() || query.getColumn(0).isNull()) return std::nullopt;
  return query.getColumn(0).getString();
}

}  // namespace morvane::store
