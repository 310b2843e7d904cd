#pragma once
// The local tables: one per configured export table, and the fixed status,
// configuration and metadata tables.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "store/db_pool.hpp"

namespace morvane::store {

// The fixed tables' statements, exactly as executed.
extern const std::string kCreateSyncStatusTable;
extern const std::string kCreateDataVersionsTable;
extern const std::string kCreateConfigTable;
extern const std::string kCreateSyncMetadataTable;
extern const std::string kUpsertConfig;

// The CREATE TABLE IF NOT EXISTS statement of one configured table, from its
// definition (an object whose `fields` list holds objects with `name` and
// `type`). Never fails: an unusable definition gives the fixed columns only.
std::string build_sqlite_create_table(std::string_view table_name, const core::Json& definition);

// The table's column names in the table's order; none when it does not exist.
std::vector<std::string> table_columns(SqlitePool& pool, std::string_view table_name);

// Adds to an existing configured table, as nullable columns typed as in its
// CREATE statement, the configured fields it has no column for. Columns are
// never dropped: a field that leaves the definition keeps its column.
void add_missing_columns(SqlitePool& pool, std::string_view table_name, const core::Json& definition);

// The definition with, as further fields, the columns of the stored table
// that it no longer configures (typed "amount", "number" or "text" by their
// SQL type), so that a table made from it can take every stored column.
core::Json with_stored_columns(SqlitePool& pool, std::string_view table_name, core::Json definition);

// The status tables, then one table per configured master and transaction
// table of the export configuration document, each with every configured
// field as a column. Stops at the first failure,
// keeping what was created before it. The caller holds the DbPool lock.
void create_tables(SqlitePool& pool, const core::Json& document);

void init_sync_metadata_table(SqlitePool& pool);

// Creates `config` if needed and upserts the client's and firm's row, stamped
// with `now` in UTC.
void save_company_info(SqlitePool& pool, std::string_view client_id, std::string_view firm_id,
                       std::string_view company_name, std::string_view period_from, std::string_view period_to,
                       core::TimePoint now);

}  // namespace morvane::store
