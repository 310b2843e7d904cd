#pragma once
// Analytics tables: one shape for all, created from a table definition when
// missing.

#include <string>
#include <string_view>

#include "analytics/client.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace morvane::analytics {

// CREATE TABLE IF NOT EXISTS for the table: the identifying columns, the
// version column, one nullable column per field of `definition` (an object
// whose `fields` list holds objects with `name` and `type`), engine
// ReplacingMergeTree(sync_version). Never fails.
std::string build_clickhouse_create_table(std::string_view name, const core::Json& definition);

// Creates the table unless the server reports it present; a present table
// gains, as nullable columns typed as the CREATE statement types them, the
// fields of `definition` it has no column for. Prints nothing; throws
// core::Error.
core::Task<void> ensure_clickhouse_table(const Context& context, std::string name, core::Json definition);

}  // namespace morvane::analytics
