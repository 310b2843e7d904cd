#pragma once
// The per-table sync state that imports, report extractions and the
// analytics sync write (table sync_status).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "database/sqlite/db_pool.hpp"

namespace morvane::database {

// The status words, exactly as stored.
inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusInProgress = "in_progress";
inline constexpr std::string_view kStatusComplete = "complete";
inline constexpr std::string_view kStatusFailed = "failed";

// Inserts or overwrites the row of (table, client, firm), stamped with `now`
// in UTC. The caller holds the DbPool lock. Throws the database's
// error (for instance before the first import, when the table is missing).
void update_sync_status(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                        std::string_view firm_id, std::string_view status, std::optional<std::int64_t> records_count,
                        std::optional<std::string> error_message, core::TimePoint now);

}  // namespace morvane::database
