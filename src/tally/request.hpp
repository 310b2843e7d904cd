#pragma once
// The export request of one configured table: a throw-away TDL report over
// the table's collection whose fields come back tagged F01, F02, ...

#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "tally/config.hpp"

namespace morvane::tally {

// The request for `table_config` (one element of `master` or `transaction`),
// addressed to the settings' company (Tally's active one when empty) and
// period. Company and dates are escaped; the configuration's TDL texts
// (collection, field expressions, fetch items, filter formulas) are placed
// as written.
std::string build_tdl_request(const core::Json& table_config, const Settings& settings);

// The same request, exporting only objects whose AlterID is above
// `last_alter_id`: the AlterIdFilter formula comes after the configured
// filter formulas and heads the collection's FILTER list.
std::string add_alter_id_filter(const core::Json& table_config, const Settings& settings, std::int64_t last_alter_id);

}  // namespace morvane::tally
