#pragma once
// The local database's and the analytics server's commands, in their listed
// order: the sync state of one client and firm, the sync of pending tables
// to the analytics server, its availability and the pool on demand. The
// sync's body lives here, not beside the analytics sync it drives: it reads
// the Tally export configuration and copies the reports' tables too, and
// both sit above the analytics module. The other bodies are analytics'.

#include <span>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "seam/command.hpp"

namespace morvane::reports {

// Syncs the client's and firm's pending tables (configured, config and
// report tables), holding the database lock for the whole run, and answers
// only when it has ended: {message, success}, success false with "Sync to
// ClickHouse failed for " and the failed tables' names when any table's last
// attempt failed. Throws core::Error for an empty identifier, a missing
// pool, an unloadable export configuration or a failed sync.
core::Task<core::Json> sync_to_clickhouse(const seam::Services& services, std::string client_id, std::string firm_id);

// get_sync_status, sync_to_clickhouse, check_clickhouse_status and
// init_sqlite_database.
std::span<const seam::Command> database_commands();

}  // namespace morvane::reports
