#pragma once
// The pending-table sync: configured tables that sync_status marks pending,
// in_progress or failed go to the analytics server, in rounds, with a limit
// of attempts per table.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "database/clickhouse/client.hpp"
#include "database/sqlite/db_pool.hpp"
#include "database/table_result.hpp"

namespace morvane::clickhouse {

// Syncs, for every (client_id, firm_id) pair of sync_status that matches the
// identifiers given, the pending tables of the export configuration's
// `master` and `transaction` lists, and `config`. Does nothing when the
// server does not answer. The caller holds the DbPool lock for the whole run;
// the statements run on the runtime's blocking pool.
// Throws core::Error (the database's text) only when a sync_status query
// fails; failures of single tables are printed, counted and retried.
core::Task<void> sync_pending_tables(const Context& context, core::Runtime& runtime, database::SqlitePool& pool,
                                     core::Json document,
                                     std::optional<std::string> client_id, std::optional<std::string> firm_id,
                                     std::optional<unsigned> retry_limit);

// One attempt at one configured table for one pair: marks it in_progress,
// uploads the pair's rows and marks it complete or (when the upload fails)
// failed. Throws core::Error.
core::Task<database::TableResult> sync_table(const Context& context, core::Runtime& runtime, std::string table_name,
                                             core::Json table_config, std::string client_id, std::string firm_id,
                                             database::SqlitePool& pool);

}  // namespace morvane::clickhouse
