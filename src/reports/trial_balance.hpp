#pragma once
// The trial balance: every account with its closing debit and credit.

#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "reports/pipeline.hpp"
#include "reports/records.hpp"
#include "reports/requests.hpp"
#include "seam/services.hpp"

namespace morvane::reports::trial_balance {

extern const store::ReportTable kTable;
extern const Report kReport;

// The period labels stored when the request names none.
inline constexpr std::string_view kDefaultFromDate = "20230401";
inline constexpr std::string_view kDefaultToDate = "20240401";

std::string build_request(std::string_view company_name);

// "2024-04-01" and "01/04/2024" as "20240401"; eight digits, and any text
// that does not split into three parts, unchanged. Parts are not checked.
std::string to_tally_date(std::string_view text);

// The report's keys: "accounts", the rows {"account_name", "credit",
// "debit"} in the answer's order, and their "total_credit" and
// "total_debit" (an amount that is not finite is written as null and adds
// nothing); throws core::Error on an empty answer or one without accounts.
ReportKeys parse_trial_balance_xml(std::string_view answer);

core::Task<ReportResponse> extract_trial_balance(const seam::Services& services, TrialBalanceRequest request);

}  // namespace morvane::reports::trial_balance
