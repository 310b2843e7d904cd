#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace morvane::store {

// Line numbers handed out so far, per guid, when one table's rows arrive in
// several batches.
using LineNumbers = std::map<core::Json, std::int64_t>;

// Stamps rows for storage: each object gets `client_id` and `firm_id` (and,
// when numbered, `line_id`) in place of any it carried; other values pass
// unchanged. Line numbers count 1, 2, … within each `guid` in row order, so
// the lines of one voucher keep their numbers when other vouchers change.
std::vector<core::Json> add_row_keys(std::vector<core::Json> rows, std::string_view client_id, std::string_view firm_id,
                                     bool numbered);

// A row's guid; null when it has none.
const core::Json& guid_of(const core::Json& row);

// The line number the next row of `guid` gets, counted in `line_numbers`;
// rows without a guid (null) are numbered as one group of their own.
std::int64_t next_line_id(const core::Json& guid, LineNumbers& line_numbers);

}  // namespace morvane::store
