#pragma once
// The profit and loss statement, exploded down to ledgers.

#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "reports/pipeline.hpp"
#include "reports/records.hpp"
#include "reports/requests.hpp"
#include "seam/services.hpp"

namespace morvane::reports::profit_loss {

extern const store::ReportTable kTable;
extern const Report kReport;

std::string build_request(std::string_view company_name);

// The value of `tag` on `line`: from just after its first opening tag (or
// the line's start) to its first closing tag (or the line's end), trimmed,
// its references decoded.
std::string extract_tag_value(std::string_view line, std::string_view tag);

// Tally's amount text: "," "Dr" and "Cr" removed, then read as a figure
// (plain_figure); a leading "-" (Tally's "(-)" among them) or enclosing
// parentheses make it negative; anything unreadable is 0.
double parse_amount(std::string_view text);

// {"expenses", "income", "summary"}: an item goes to income at 0 or more, to
// expenses below 0, and only groups count toward the totals; throws
// core::Error on an empty answer.
ReportKeys parse_profit_loss_xml(std::string_view answer);

core::Task<ReportResponse> extract_profit_loss(const seam::Services& services, ProfitLossRequest request);

}  // namespace morvane::reports::profit_loss
