#pragma once
// The pending-table sync: configured tables that sync_status marks pending,
// in_progress or failed go to the analytics server, in rounds, with a limit
// of attempts per table; what a table held there before gives way to its
// rows as they are now.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analytics/client.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "store/db_pool.hpp"
#include "store/sync_status.hpp"
#include "store/table_result.hpp"

namespace morvane::analytics {

// What the caller's own tables of a pair came to: the names of those whose
// copy failed, and whether the server stopped answering in time.
struct PairTablesResult {
  std::vector<std::string> failed;
  bool timed_out = false;
};

// Tables of one pair that the caller copies itself once the configured ones
// are done (the report tables).
using PairTables = std::function<core::Task<PairTablesResult>(const store::ClientFirm& pair)>;

// Syncs, for every (client_id, firm_id) pair of sync_status that matches the
// identifiers given, the pending tables of the export configuration's
// `master` and `transaction` lists, and `config`, then `more_tables` (when
// given) of the pair. Does nothing when the server does not answer. The
// caller holds the DbPool lock for the whole run; the statements run on the
// runtime's blocking pool.
// Gives the tables whose last attempt failed, in the order they first
// failed, each named once. Throws core::Error (the database's text) only
// when a sync_status query fails; failures of single tables are printed,
// counted and retried, except a time-out (TimedOut): against a stalled
// server every later table would wait as long, so the first one ends the
// sync, leaving the tables not yet attempted as they were.
core::Task<std::vector<std::string>> sync_pending_tables(const Context& context, core::Runtime& runtime,
                                                         store::SqlitePool& pool, core::Json document,
                                                         std::optional<std::string> client_id,
                                                         std::optional<std::string> firm_id,
                                                         std::optional<unsigned> retry_limit,
                                                         PairTables more_tables = {});

// One attempt at one configured table for one pair: marks it in_progress,
// uploads the pair's rows, removes from the server the rows they replace
// (the older rows of their guids; every older row of the pair when an import
// fetched the whole table) and marks it complete, or failed when the upload
// or the removal fails. Throws core::Error.
core::Task<store::TableResult> sync_table(const Context& context, core::Runtime& runtime, std::string table_name,
                                          core::Json table_config, std::string client_id, std::string firm_id,
                                          store::SqlitePool& pool);

}  // namespace morvane::analytics
