#pragma once
// The commands of the Tally module.

#include <span>

#include "seam/command.hpp"

namespace morvane::tally {

// import_tally_data and check_tally_status.
std::span<const seam::Command> commands();

}  // namespace morvane::tally
