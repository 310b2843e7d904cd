#pragma once
// A Tally bill list the caller names ("Bills Payable", "Overdue
// Receivables"): its bills and a summary per party. Each bill type keeps its
// latest record in a table named after it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "reports/pipeline.hpp"
#include "reports/records.hpp"
#include "reports/requests.hpp"
#include "seam/services.hpp"

namespace morvane::reports::bills {

// One bill as the answer gives it; dates stay Tally's text.
struct Bill {
  std::optional<std::string> date;
  std::optional<std::string> reference;
  std::optional<std::string> party;
  // Not finite when Tally's text reads as an infinity; written as 0.
  std::optional<double> amount;
  std::optional<std::string> due_date;
  std::optional<std::int64_t> overdue_days;
};

// The request for the bill list of the company, both texts escaped.
std::string build_request(std::string_view bill_type, std::string_view company_name);

// The bills of the answer in its order. A BILLFIXED block gives a bill's
// date, reference and party; the BILLCL, BILLDUE and BILLOVERDUE lines after
// it its amount, due date and overdue days (a whole number, grouped or not,
// with or without a unit word after it), and each BILLOVERDUE line lists
// the bill as it then stands when it has a party and an amount (so twice for
// two such lines). Only lines that are one whole tag count. A report with no
// bill gives none. Throws core::Error on an empty answer, and on any other
// answer without bills (an error of Tally's, bill blocks none of which is
// whole).
std::vector<Bill> parse_bills_xml(std::string_view answer);

// The report's keys: "bills" and their "summary" (total, count, and per
// party text its amount and number of bills, in the order the parties come);
// without bills an empty list, and a summary of zeros with no party.
ReportKeys bills_keys(const std::vector<Bill>& bills);

// Throws core::Error before anything is sent when the bill type forms no table.
core::Task<ReportResponse> extract_bills(const seam::Services& services, BillsRequest request);

}  // namespace morvane::reports::bills
