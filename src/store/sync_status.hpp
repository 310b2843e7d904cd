#pragma once
// The per-table sync state that imports, report extractions and the
// analytics sync write (table sync_status). Every statement on the table
// lives here.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/json.hpp"
#include "core/time.hpp"
#include "store/db_pool.hpp"

namespace morvane::store {

// The status words, exactly as stored.
inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusInProgress = "in_progress";
inline constexpr std::string_view kStatusComplete = "complete";
inline constexpr std::string_view kStatusFailed = "failed";

// One row of sync_status, as the command get_sync_status answers it.
struct SyncStatus {
  std::string table_name;
  std::string client_id;
  std::string firm_id;
  std::optional<std::string> last_sync_timestamp;
  std::string sync_status;
  std::optional<std::int64_t> records_count;
  std::optional<std::string> error_message;

  core::RecordFields fields() const;
};

// A client and firm that sync_status holds rows for.
struct ClientFirm {
  std::string client_id;
  std::string firm_id;
};

// Every function below expects the caller to hold the DbPool lock and throws
// the database's error (SQLite::Exception), for instance before the first
// import, when the table is missing.

// Inserts or overwrites the row of (table, client, firm), stamped with `now`
// in UTC: on a pooled connection, or on the caller's, inside its transaction.
void update_sync_status(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                        std::string_view firm_id, std::string_view status, std::optional<std::int64_t> records_count,
                        std::optional<std::string> error_message, core::TimePoint now);
void update_sync_status(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                        std::string_view firm_id, std::string_view status, std::optional<std::int64_t> records_count,
                        std::optional<std::string> error_message, core::TimePoint now);

// The rows of one client and firm, in the database's own order. Columns are
// found by name; a row without a table name, client, firm or status word
// throws core::Error.
std::vector<SyncStatus> read_sync_statuses(SqlitePool& pool, std::string_view client_id, std::string_view firm_id);

// The statement that finds the client/firm pairs, filtered by the
// identifiers that are given, and the pairs it finds.
std::string sync_pairs_statement(bool by_client, bool by_firm);
std::vector<ClientFirm> read_sync_pairs(SqlitePool& pool, const std::optional<std::string>& client_id,
                                        const std::optional<std::string>& firm_id);

// The names of the pair's tables that still wait for the analytics server
// (status pending, in_progress or failed).
std::set<std::string, std::less<>> read_unsynced_tables(SqlitePool& pool, std::string_view client_id,
                                                        std::string_view firm_id);

// The status word of one table for one pair, on a connection the caller
// already uses (inside its transaction); none when there is no row or no word.
std::optional<std::string> read_table_status(SQLite::Database& connection, std::string_view table_name,
                                             std::string_view client_id, std::string_view firm_id);

}  // namespace morvane::store
