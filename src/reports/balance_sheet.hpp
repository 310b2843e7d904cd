#pragma once
// The balance sheet, exploded down to ledgers and sorted into assets and
// liabilities and equity.

#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "reports/pipeline.hpp"
#include "reports/records.hpp"
#include "reports/requests.hpp"
#include "seam/services.hpp"

namespace morvane::reports::balance_sheet {

extern const store::ReportTable kTable;
extern const Report kReport;

std::string build_request(std::string_view company_name);

// The text between the first opening tag and the first closing tag, trimmed,
// its references decoded; empty when either is missing or they stand the
// wrong way round.
std::string extract_tag_value(std::string_view line, std::string_view tag);

// The amount with every "," removed, read as a figure (plain_figure: Tally's
// "(-)" is a minus sign) as a decimal number; anything else ("Dr",
// parentheses) makes it unreadable, and unreadable is 0.
double parse_amount(std::string_view text);

// {"assets", "liabilities_equity", "summary"}: each item goes to its side
// by its category's words (by the amount's sign when none matches) with its
// amount signed for that side: an asset's "debit" is minus Tally's amount
// (debit negative), a liability's "credit" is Tally's amount, the other key
// 0; so an item in credit on the asset side, or in debit on the other, is
// negative there. Only groups count toward a side's total, and sides that
// differ by a paisa or more get a "Difference in Opening Balance" item that
// evens the lists; throws core::Error on an empty answer.
ReportKeys parse_balance_sheet_xml(std::string_view answer);

core::Task<ReportResponse> extract_balance_sheet(const seam::Services& services, BalanceSheetRequest request);

}  // namespace morvane::reports::balance_sheet
