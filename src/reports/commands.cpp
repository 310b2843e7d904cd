#include "reports/commands.hpp"

#include <array>
#include <utility>

#include "database/commands.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/bills.hpp"
#include "reports/profit_loss.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/read_back.hpp"
#include "reports/report_by_name.hpp"
#include "reports/statistics.hpp"
#include "reports/trial_balance.hpp"

namespace morvane::reports {
namespace {

// The analytics server as the settings name it at this call.
core::Task<app::ReportDataResponse> read_back_command(const seam::Services& services, ReadBack report,
                                                      std::string client_id, std::string firm_id) {
  const clickhouse::Context context = database::analytics_context(services);
  auto answer = read_back(context, std::move(report), std::move(client_id), std::move(firm_id));
  co_return co_await std::move(answer);
}

core::Task<app::ReportDataResponse> get_trial_balance_data(const seam::Services& services, std::string client_id,
                                                           std::string firm_id) {
  return read_back_command(services,
                           {"tally_trial_balance", "trial balance", "No trial balance data found",
                            "Trial balance data retrieved successfully"},
                           std::move(client_id), std::move(firm_id));
}

core::Task<app::ReportDataResponse> get_profit_loss_data(const seam::Services& services, std::string client_id,
                                                         std::string firm_id) {
  return read_back_command(services,
                           {"tally_profit_loss", "profit and loss", "No profit and loss data found",
                            "Profit and loss data retrieved successfully"},
                           std::move(client_id), std::move(firm_id));
}

constexpr std::array kCommands{
    seam::declare<&statistics::extract_tally_statistics>("extract_tally_statistics", "request"),
    seam::declare<&trial_balance::extract_trial_balance>("extract_trial_balance", "request"),
    seam::declare<&profit_loss::extract_profit_loss>("extract_profit_loss", "request"),
    seam::declare<&balance_sheet::extract_balance_sheet>("extract_balance_sheet", "request"),
    seam::declare<&report_by_name::extract_report_data>("extract_report_data", "request"),
    seam::declare<&bills::extract_bills>("extract_bills", "request"),
    seam::declare<&ratio_analysis::extract_ratio_analysis>("extract_ratio_analysis", "request"),
    seam::declare<&get_trial_balance_data>("get_trial_balance_data", "clientId", "firmId"),
    seam::declare<&get_profit_loss_data>("get_profit_loss_data", "clientId", "firmId"),
};

}  // namespace

std::span<const seam::Command> commands() { return kCommands; }

}  // namespace morvane::reports
