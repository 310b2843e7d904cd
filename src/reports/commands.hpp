#pragma once
// The commands of the reports module.

#include <span>

#include "seam/command.hpp"

namespace morvane::reports {

// extract_tally_statistics, extract_trial_balance, extract_profit_loss,
// extract_balance_sheet, extract_report_data, extract_bills,
// extract_ratio_analysis, get_trial_balance_data and
// get_profit_loss_data.
std::span<const seam::Command> commands();

}  // namespace morvane::reports
