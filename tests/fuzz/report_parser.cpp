// One report's parser over Tally's answer, as the extraction pipeline calls
// it. Each report is its own target, which names the report in kReport (a
// generated source of one line); this source is compiled once for all.

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/bills.hpp"
#include "reports/pipeline.hpp"
#include "reports/profit_loss.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/report_by_name.hpp"
#include "reports/statistics.hpp"
#include "reports/trial_balance.hpp"

namespace morvane::fuzz {
extern const std::string_view kReport;
}  // namespace morvane::fuzz

namespace {

namespace reports = morvane::reports;
using Parse = reports::ReportKeys (*)(std::string_view);

reports::ReportKeys bill_list(std::string_view answer) {
  return reports::bills::bills_keys(reports::bills::parse_bills_xml(answer));
}

// The registers ("Cash Flow", "Sales Register", "Purchase Register") share
// one reader of periods, which differs only in how it sums the closings, as
// the four bill lists share one parser.
constexpr std::pair<std::string_view, Parse> kParsers[] = {
    {"balance_sheet", &reports::balance_sheet::parse_balance_sheet_xml},
    {"bills", &bill_list},
    {"cash_flow", &reports::report_by_name::parse_cash_flow_xml},
    {"profit_loss", &reports::profit_loss::parse_profit_loss_xml},
    {"ratio_analysis", &reports::ratio_analysis::parse_ratio_analysis_xml},
    {"statistics", &reports::statistics::parse_statistics_xml},
    {"trial_balance", &reports::trial_balance::parse_trial_balance_xml},
};

constexpr Parse parser_named(std::string_view name) {
  for (const auto& [report, parse] : kParsers) {
    if (report == name) return parse;
  }
  return nullptr;
}

Parse parse = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  parse = parser_named(morvane::fuzz::kReport);
  if (parse == nullptr) {
    std::fprintf(stderr, "no report parser named %.*s\n", static_cast<int>(morvane::fuzz::kReport.size()),
                 morvane::fuzz::kReport.data());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer = morvane::fuzz::as_text(data, size);
  try {
    const reports::ReportKeys keys = parse(answer);
    for (const auto& [key, json] : keys.written) morvane::fuzz::check_written_json(answer, json);
  } catch (const morvane::core::Error&) {
    // An answer the report cannot use.
  }
  return 0;
}
