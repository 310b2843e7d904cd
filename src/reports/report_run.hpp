#pragma once
// The full report run: every report of one client company from Tally in one
// call, the extractions one after another in a fixed order.

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "seam/services.hpp"
#include "tally/import_command.hpp"

namespace morvane::reports {

// Probes Tally and checks the company once, then runs the twelve
// extractions; a failed one never stops the run. The answer: "message",
// "reports" (per step in run order: "message", "report", "success") and
// "success", false only when no report could be extracted; or, when Tally
// is not running or the company check fails, "message" and "success" alone.
// Only a status probe that cannot run throws (core::Error).
core::Task<core::Json> import_tally_report_data(const seam::Services& services, tally::ImportRequest request);

}  // namespace morvane::reports
