#pragma once
// The commands of the reports module.

#include <span>

#include "seam/command.hpp"

namespace morvane::reports {

// The report extractions and the read-backs of stored reports.
std::span<const seam::Command> commands();

}  // namespace morvane::reports
