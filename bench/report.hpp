#pragma once
// What every benchmark prints: one "goal:" line per goal (its figure, the goal
// and whether it was met) and its peak memory. scripts/bench collects the
// "goal:" lines of every benchmark.

#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace morvane::bench {

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB, or 0 when unknown.
inline double status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;  // the kernel writes kB
    }
  }
  return 0;
}

// The resident set now, and its peak since the start or the last reset.
inline double resident_mib() { return status_mib("VmRSS"); }
inline double peak_resident_mib() { return status_mib("VmHWM"); }

// Starts a new peak from the current resident set, so that one phase of a
// benchmark can be measured on its own.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

enum class Better { lower, higher };

// Prints "goal: <what>: <figure> (goal <= <target>) met" or "... NOT met".
// Returns whether the goal was met.
inline bool report_goal(std::string_view what, double figure, Better better, double target, std::string_view unit) {
  const bool met = better == Better::lower ? figure <= target : figure >= target;
  fmt::print("goal: {}: {:.2f}{} (goal {} {:.2f}{}) {}\n", what, figure, unit, better == Better::lower ? "<=" : ">=",
             target, unit, met ? "met" : "NOT met");
  return met;
}

// The peak memory line every benchmark ends with.
inline void print_peak_memory() { fmt::print("peak memory: {:.1f} MiB\n", peak_resident_mib()); }

}  // namespace morvane::bench
