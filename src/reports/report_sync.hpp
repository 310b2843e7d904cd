#pragma once
// The analytics copies of reports that their extraction could not make: the
// next sync makes them from the local rows.

#include <string>
#include <vector>

#include "analytics/sync.hpp"
#include "core/runtime.hpp"
#include "seam/services.hpp"
#include "store/db_pool.hpp"

namespace morvane::reports {

// Copies to the analytics server, for one client and firm, every report
// table (name beginning "tally_") that sync_status marks pending,
// in_progress or failed: its newest local row, as the extraction uploads it.
// Marks each complete, or failed with the error's text; stops at the first
// time-out, leaving the rest as they were. The caller holds the DbPool lock
// and knows the server answers; throws the database's error only when the
// marks cannot be read.
core::Task<analytics::PairTablesResult> sync_report_tables(const seam::Services& services, store::SqlitePool& pool,
                                                           std::string client_id, std::string firm_id);

}  // namespace morvane::reports
