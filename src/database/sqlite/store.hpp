#pragma once
// Replacement of an imported table's rows for one client and firm.

#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "database/sqlite/db_pool.hpp"
#include "database/table_result.hpp"

namespace morvane::database {

// Writes one import's rows for a client and firm in one transaction and marks
// the table "pending". When the table's earlier rows for the pair have not
// reached the analytics server yet (status "pending", "in_progress" or
// "failed"), only the rows of the guids that arrived again are replaced, so
// an incremental import never drops rows that were not synced; otherwise all
// of the pair's rows are replaced. On a failure before the commit the table
// keeps its earlier rows. The caller holds the DbPool lock; errors are thrown
// with the database's text.
TableResult store_table_rows(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                             std::string_view firm_id, std::vector<core::Json> rows);

}  // namespace morvane::database
