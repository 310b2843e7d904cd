#pragma once
// The commands whose bodies live in the command layer: the local database
// pool on demand, the sync state of one client and firm, the analytics
// server's availability and the sync of pending tables to it.

#include <span>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "seam/command.hpp"

namespace morvane::app {

// Creates the shared pool when it does not exist yet; takes no lock.
// Throws core::Error "Failed to initialize SQLite database: {}".
core::Task<std::string> init_sqlite_database(const seam::Services& services);

// {success: true, tables: [SyncStatus...]}, the rows in the database's own
// order, read under the database lock. Throws core::Error "Failed to get
// database pool: {}" or "Failed to fetch sync status: {}".
core::Task<core::Json> get_sync_status(const seam::Services& services, std::string client_id, std::string firm_id);

// {message, success}: whether the analytics server answers. Never throws.
core::Task<core::Json> check_clickhouse_status(const seam::Services& services);

// Syncs the client's and firm's pending tables (configured, config and
// report tables), holding the database lock for the whole run, and answers
// only when it has ended: {message, success}, success false with "Sync to
// ClickHouse failed for " and the failed tables' names when any table's last
// attempt failed. Throws core::Error for an empty identifier, a missing
// pool, an unloadable export configuration or a failed sync.
core::Task<core::Json> sync_to_clickhouse(const seam::Services& services, std::string client_id, std::string firm_id);

// The four commands above.
std::span<const seam::Command> database_commands();

}  // namespace morvane::app
