#pragma once

#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "tally/transport.hpp"

namespace morvane::tally {

// The company check request: the named company among those open in Tally,
// or Tally's active company when `company_name` is empty.
std::string build_company_request(std::string_view company_name);

// Tally's name of the chosen (or active) company. Throws core::Error with the
// text callers show when Tally does not have it open.
core::Task<std::string> get_company_info(std::string company_name, TallyAddress address, const core::Timing& timing);

// Tally's name of the company in its answer to the company check request
// for `company_name` (empty: the active company). Throws core::Error with the
// text callers show when Tally does not have it open, when the answer has no
// name, or when the name found is not the one asked for.
std::string read_company_answer(std::string answer, std::string_view company_name);

// Company names travel inside TDL string literals, where a double quote would
// end the literal and turn the rest of the name into TDL. Throws core::Error
// for such a name.
void check_company_name(std::string_view company_name);

}  // namespace morvane::tally
