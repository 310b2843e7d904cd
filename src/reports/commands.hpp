#pragma once
// The commands of the reports module.

#include <span>

#include "seam/command.hpp"

namespace morvane::reports {

// get_trial_balance_data and get_profit_loss_data.
std::span<const seam::Command> commands();

}  // namespace morvane::reports
