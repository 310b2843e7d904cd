#pragma once
// A Tally report the caller names ("Cash Flow", "Sales Register", "Purchase
// Register"), read as periods with an inflow, an outflow and a net flow. Each
// name keeps its latest record in a table named after it.

#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "reports/pipeline.hpp"
#include "reports/records.hpp"
#include "reports/requests.hpp"
#include "seam/services.hpp"

namespace morvane::reports::report_by_name {

// The request for the named report of the company, both texts escaped.
std::string build_request(std::string_view report_name, std::string_view company_name);

// The report's keys: "periods", each {"inflow", "net_flow", "outflow",
// "period"} from its DSPPERIOD line and the DSPCRAMTA, DSPDRAMTA and
// DSPCLAMTA lines under it (inflow and outflow without sign), and their
// "summary". Amounts before the first named period carry into it. Throws
// core::Error on an empty answer; an answer without periods is no error.
// Each period's closing (DSPCLAMTA) is its own net flow, and the summary's
// "total_net_flow" their sum.
ReportKeys parse_cash_flow_xml(std::string_view answer);

// The same keys of a register ("Sales Register", "Purchase Register"), whose
// closing runs on from period to period: "total_net_flow" is the last
// period's closing (0 without periods), never a sum of running balances.
ReportKeys parse_register_xml(std::string_view answer);

// Throws core::Error before anything is sent when the name forms no table.
core::Task<ReportResponse> extract_report_data(const seam::Services& services, ReportRequest request);

}  // namespace morvane::reports::report_by_name
