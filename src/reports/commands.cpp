/*
 * Binds the names of the report commands to the functions that carry them out. The extract and
 * import entries point at functions of the report modules, while the "get" entries are small
 * wrappers here that read a stored report back through the analytics server. Those wrappers meet
 * in read_back_command; the two whose report the caller names go through read_back_named first,
 * which turns the name into a table name or into a failed answer. The finished table is handed out
 * by commands().
 */
#include "reports/commands.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "analytics/commands.hpp"
#include "core/outcome.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/bills.hpp"
#include "reports/profit_loss.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/read_back.hpp"
#include "reports/report_by_name.hpp"
#include "reports/report_run.hpp"
#include "reports/statistics.hpp"
#include "reports/table_name.hpp"
#include "reports/trial_balance.hpp"

namespace morvane::reports {
namespace {

// The analytics server as the settings name it at this call.
core::Task<ReportDataResponse> read_back_command(const seam::Services& services, ReadBack report, std::string client_id,
                                                 std::string firm_id) {
  // The context is a local of this coroutine, so it outlives the awaited read.
  const analytics::Context context = analytics::analytics_context(services);
  auto answer = read_back(context, std::move(report), std::move(client_id), std::move(firm_id));
  co_return co_await std::move(answer);
}

// Not a coroutine itself: it returns the inner task at once. The report and both ids are passed by
// value and so live in that task's frame, but services is only a reference and must outlive the
// task.
core::Task<ReportDataResponse> get_trial_balance_data(const seam::Services& services, std::string client_id,
                                                      std::string firm_id) {
  return read_back_command(services,
                           {"tally_trial_balance", "trial balance", "No trial balance data found",
                            "Trial balance data retrieved successfully"},
                           std::move(client_id), std::move(firm_id));
}

// The table name is fixed here, so unlike a name from the caller it needs no report_table_name and
// cannot fail there.
core::Task<ReportDataResponse> get_profit_loss_data(const seam::Services& services, std::string client_id,
                                                    std::string firm_id) {
  return read_back_command(services,
                           {"tally_profit_loss", "profit and loss", "No profit and loss data found",
                            "Profit and loss data retrieved successfully"},
                           std::move(client_id), std::move(firm_id));
}

// The four texts follow the order used in read_back_named: table, name used in messages, message
// when nothing is found, message on success.
core::Task<ReportDataResponse> get_ratio_analysis_data(const seam::Services& services, std::string client_id,
                                                       std::string firm_id) {
  return read_back_command(services,
                           {"tally_ratio_analysis", "ratio analysis", "No ratio analysis data found",
                            "Ratio analysis data retrieved successfully"},
                           std::move(client_id), std::move(firm_id));
}

// A report the caller names, in its messages as the caller wrote it. A name
// that forms no table is answered before the server is asked.
core::Task<ReportDataResponse> read_back_named(const seam::Services& services, std::string name, std::string_view what,
                                               std::string client_id, std::string firm_id) {
  // A throw from report_table_name is caught here and becomes an ordinary answer with its success
  // flag false and no data, so the caller sees the reason as a message. The view `what` must stay
  // valid while the task runs; both callers pass string literals.
  auto table = core::attempt([&] { return report_table_name(name, what); });
  if (!table) co_return ReportDataResponse{false, table.error().text(), std::nullopt};
  // The name is copied rather than moved because the two messages still need it: "Sales" gives "No
  // Sales data found" and "Sales data retrieved successfully".
  ReadBack report{std::move(table).value(), name, fmt::format("No {} data found", name),
                  fmt::format("{} data retrieved successfully", name)};
  auto answer = read_back_command(services, std::move(report), std::move(client_id), std::move(firm_id));
  co_return co_await std::move(answer);
}

core::Task<ReportDataResponse> get_report_data(const seam::Services& services, std::string client_id,
                                               std::string firm_id, std::string report_type) {
  return read_back_named(services, std::move(report_type), "report name", std::move(client_id), std::move(firm_id));
}

// The table name comes from the same function that extract_bills uses, so a bill type spelled the
// same way leads to the table its extraction wrote.
core::Task<ReportDataResponse> get_bills_data(const seam::Services& services, std::string client_id,
                                              std::string firm_id, std::string bill_type) {
  return read_back_named(services, std::move(bill_type), "bill type", std::move(client_id), std::move(firm_id));
}

// The first text is the command's name; those after it name the arguments in the order of the
// function's parameters after services. For get_report_data, "clientId", "firmId" and "reportType"
// stand for client_id, firm_id and report_type. These are all strings, so the types would not
// reveal a swapped pair.
constexpr std::array kCommands{
    seam::declare<&import_tally_report_data, "ReportRunAnswer">("import_tally_report_data", "request"),
    seam::declare<&statistics::extract_tally_statistics>("extract_tally_statistics", "request"),
    seam::declare<&trial_balance::extract_trial_balance>("extract_trial_balance", "request"),
    seam::declare<&profit_loss::extract_profit_loss>("extract_profit_loss", "request"),
    seam::declare<&balance_sheet::extract_balance_sheet>("extract_balance_sheet", "request"),
    seam::declare<&report_by_name::extract_report_data>("extract_report_data", "request"),
    seam::declare<&bills::extract_bills>("extract_bills", "request"),
    seam::declare<&ratio_analysis::extract_ratio_analysis>("extract_ratio_analysis", "request"),
    seam::declare<&get_trial_balance_data>("get_trial_balance_data", "clientId", "firmId"),
    seam::declare<&get_profit_loss_data>("get_profit_loss_data", "clientId", "firmId"),
    seam::declare<&get_ratio_analysis_data>("get_ratio_analysis_data", "clientId", "firmId"),
    seam::declare<&get_report_data>("get_report_data", "clientId", "firmId", "reportType"),
    seam::declare<&get_bills_data>("get_bills_data", "clientId", "firmId", "billType"),
};

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const seam::Command> commands() { return kCommands; }

}  // namespace morvane::reports
