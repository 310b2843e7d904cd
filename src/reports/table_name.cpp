/*
 * Forms the table name for a report or bill list from the caller's text, refusing a blank one.
 */
#include "reports/table_name.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "reports/answer_lines.hpp"

namespace morvane::reports {

std::string report_table_name(std::string_view name, std::string_view what) {
  if (trim_view(name).empty()) throw core::Error(fmt::format("The {} must not be empty or only blanks", what));
  // The name itself is not trimmed: " Sales" gives tally__sales.
  std::string table = "tally_" + core::to_lower_unicode(name);
  std::replace(table.begin(), table.end(), ' ', '_');
  return table;
}

}  // namespace morvane::reports
