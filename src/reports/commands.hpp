#pragma once
// The commands of the reports module.

#include <span>

#include "seam/command.hpp"

namespace morvane::reports {

// The report extractions, the read-backs of stored reports and the full
// report run.
std::span<const seam::Command> commands();

}  // namespace morvane::reports
