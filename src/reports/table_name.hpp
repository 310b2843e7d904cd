#pragma once
// The table of a report the caller names (a report by name, a bill list):
// the same rule for the extraction that writes it and the read-back that
// reads it.

#include <string>
#include <string_view>

namespace morvane::reports {

// "tally_" and the name in lower case (full Unicode lower-casing) with every
// space (and no other white space) turned into "_": "Cash Flow" gives
// tally_cash_flow. `what` names the name in the error ("report name", "bill
// type"): a name that is empty or only white space forms no table and throws
// core::Error before anything is sent.
std::string report_table_name(std::string_view name, std::string_view what);

}  // namespace morvane::reports
