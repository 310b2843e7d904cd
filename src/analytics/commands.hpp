#pragma once
// The analytics module's commands and what command bodies share: the
// analytics context that any body builds from its services, and the local
// database pool as a body asks for it.

#include <span>
#include <string>

#include "analytics/client.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "seam/command.hpp"
#include "store/db_pool.hpp"

namespace morvane::analytics {

// The analytics server as the services reach it.
Context analytics_context(const seam::Services& services);

// The shared pool, created on first use. Throws core::Error "Failed to get
// database pool: {}".
core::Task<store::DbPool> command_pool(store::LocalStore& store);

// Creates the shared pool when it does not exist yet; takes no lock.
// Throws core::Error "Failed to initialize SQLite database: {}".
core::Task<std::string> init_sqlite_database(const seam::Services& services);

// {success: true, tables: [SyncStatus...]}, the rows in the database's own
// order, read under the database lock. Throws core::Error "Failed to get
// database pool: {}" or "Failed to fetch sync status: {}".
core::Task<core::Json> get_sync_status(const seam::Services& services, std::string client_id, std::string firm_id);

// {message, success}: whether the analytics server answers. Never throws.
core::Task<core::Json> check_clickhouse_status(const seam::Services& services);

// run_query. The three bodies above are listed with the sync's command, in
// reports::database_commands().
std::span<const seam::Command> commands();

}  // namespace morvane::analytics
