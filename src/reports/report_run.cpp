/*
 * Runs the report extractions for one company in sequence and gathers their results in a single
 * JSON answer. import_tally_report_data first lets tally::start_import settle the company, then
 * walks kSteps, whose entries pair a display name with a function of the common type Extract.
 * Those functions adapt the shared Target to the request each report takes. A step's failure,
 * thrown or answered, becomes an entry of the answer, and the loop goes on.
 */
#include "reports/report_run.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/out.hpp"
#include "core/outcome.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/bills.hpp"
#include "reports/profit_loss.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/records.hpp"
#include "reports/report_by_name.hpp"
#include "reports/requests.hpp"
#include "reports/statistics.hpp"
#include "reports/trial_balance.hpp"

namespace morvane::reports {
namespace {

// Whom every step extracts for: the caller's client and firm, and the
// company as Tally names it.
struct Target {
  std::string client_id;
  std::string firm_id;
  std::string company_name;
};

using Extract = core::Task<ReportResponse> (*)(const seam::Services& services, const Target& target,
                                               std::string_view argument);

// One step of the run.
struct Step {
  // In the step's printed lines and its entry of the answer's "reports".
  std::string_view name;
  // The report name or bill type of the extractions that take one.
  std::string_view argument;
  // One signature for the different extractions, which lets the loop call them without knowing
  // which report it runs.
  Extract extract;
};

// Not a coroutine itself: it builds the request and passes on the extraction's task. The strings
// are copied from target because the later steps need them too.
core::Task<ReportResponse> by_name(const seam::Services& services, const Target& target, std::string_view report_type) {
  return report_by_name::extract_report_data(services, {.client_id = target.client_id,
                                                        .company_name = target.company_name,
                                                        .firm_id = target.firm_id,
                                                        .report_type = std::string(report_type)});
}

// Serves four steps, which differ in the bill type alone.
core::Task<ReportResponse> bill_list(const seam::Services& services, const Target& target, std::string_view bill_type) {
  return bills::extract_bills(services, {.client_id = target.client_id,
                                         .company_name = target.company_name,
                                         .firm_id = target.firm_id,
                                         .bill_type = std::string(bill_type)});
}

// The last parameter is unnamed because this report takes no argument; it is there to fit Extract.
// Both dates stay unset, so the run names no period for the trial balance.
core::Task<ReportResponse> trial_balance_of(const seam::Services& services, const Target& target, std::string_view) {
  return trial_balance::extract_trial_balance(services, {.client_id = target.client_id,
                                                         .company_name = target.company_name,
                                                         .firm_id = target.firm_id,
                                                         .from_date = std::nullopt,
                                                         .to_date = std::nullopt});
}

core::Task<ReportResponse> balance_sheet_of(const seam::Services& services, const Target& target, std::string_view) {
  return balance_sheet::extract_balance_sheet(
      services, {.client_id = target.client_id, .company_name = target.company_name, .firm_id = target.firm_id});
}

core::Task<ReportResponse> profit_loss_of(const seam::Services& services, const Target& target, std::string_view) {
  return profit_loss::extract_profit_loss(
      services, {.client_id = target.client_id, .company_name = target.company_name, .firm_id = target.firm_id});
}

core::Task<ReportResponse> statistics_of(const seam::Services& services, const Target& target, std::string_view) {
  return statistics::extract_tally_statistics(
      services, {.client_id = target.client_id, .company_name = target.company_name, .firm_id = target.firm_id});
}

core::Task<ReportResponse> ratio_analysis_of(const seam::Services& services, const Target& target, std::string_view) {
  return ratio_analysis::extract_ratio_analysis(
      services, {.client_id = target.client_id, .company_name = target.company_name, .firm_id = target.firm_id});
}

// The run's order.
constexpr std::array kSteps{
    Step{"cash flow", "Cash Flow", &by_name},
    Step{"sales register", "Sales Register", &by_name},
    Step{"purchase register", "Purchase Register", &by_name},
    Step{"trial balance", {}, &trial_balance_of},
    Step{"balance sheet", {}, &balance_sheet_of},
    Step{"profit and loss", {}, &profit_loss_of},
    Step{"statistics", {}, &statistics_of},
    Step{"bills payable", "Bills Payable", &bill_list},
    Step{"bills receivable", "Bills Receivable", &bill_list},
    Step{"overdue payables", "Overdue Payables", &bill_list},
    Step{"overdue receivables", "Overdue Receivables", &bill_list},
    Step{"ratio analysis", {}, &ratio_analysis_of},
};

}  // namespace

core::Task<core::Json> import_tally_report_data(const seam::Services& services, tally::ImportRequest request) {
  // start_import is given request itself, so nothing may be moved out of it before this task has
  // finished.
  auto start = tally::start_import(services, request);
  tally::ImportStart started = co_await std::move(start);
  // The start already has the final answer, so it is returned as it is and no extraction begins.
  if (started.early_answer) co_return std::move(*started.early_answer);
  // From here on client_id and firm_id in request are spent; the steps read target, which stays
  // constant and alive for the whole loop.
  const Target target{std::move(request.client_id), std::move(request.firm_id), std::move(started.company)};

  core::Json reports = core::Json::array();
  bool any_extracted = false;
  for (const Step& step : kSteps) {
    // Without core::outcome, an exception from one extraction would leave this coroutine and lose
    // the results gathered so far.
    auto extraction = core::outcome(step.extract(services, target, step.argument));
    // Awaited inside the loop, so a step starts only after the one before it has ended, and the
    // entries keep the order of kSteps.
    const auto response = co_await std::move(extraction);
    // An error text and an answer without success alike are a failed step.
    const bool success = response && response->success;
    // An extraction that answers without success still supplies its own message; the error text is
    // used when it threw and there is no answer to ask.
    const std::string message = response ? response->message : response.error().text();
    if (success) {
      core::out::print("Successfully extracted {} data for {}", step.name, target.company_name);
    } else {
      core::out::print("Warning: Failed to extract {} data: {}", step.name, message);
    }
    // Failed steps are entered as well, so a completed run lists twelve entries and a caller can
    // see which reports are absent.
    reports.push_back({{"message", message}, {"report", step.name}, {"success", success}});
    // Once true it stays true: eleven failed steps and one good one still make the run a success,
    // and the failures show in the entries alone.
    any_extracted = any_extracted || success;
  }

  const std::string message = any_extracted ? fmt::format("Tally data import completed for {}", target.company_name)
                                            : fmt::format("No report could be extracted for {}", target.company_name);
  // reports is moved into the answer and must not be used after this.
  co_return core::Json{{"message", message}, {"reports", std::move(reports)}, {"success", any_extracted}};
}

}  // namespace morvane::reports
