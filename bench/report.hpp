#pragma once
// What every benchmark prints: one "goal:" line per goal (its figure, the goal
// and whether it was met) and its peak memory. scripts/bench collects the
// "goal:" lines of every benchmark.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  fmt::print("goal: {}: {:.2f}{} (goal {} {:.2f}{}) {}\n", what, figure, unit,
             better == Better::lower ? "<=" : ">=", target, unit, met ? "met" : "NOT met");
  return met;
}

// The median of a list of times.
inline double median(std::vector<double> times) {
  std::ranges::nth_element(times, times.begin() + times.size() / 2);
  return times[times.size() / 2];
}

// A figure measured in several runs: its median and the lowest and highest run.
struct Spread {
  double median;
  double low;
  double high;
};

inline Spread spread_of(const std::vector<double>& figures) {
  const auto [low, high] = std::ranges::minmax(figures);
  return {median(figures), low, high};
}

// Whether a goal holds for the median run, or must hold in every run.
enum class Judge { median, every_run };

// Prints "goal: <what>: <median> (runs <low>-<high>) (goal <= <target>) met"
// or "... NOT met". Returns whether the goal was met.
inline bool report_goal(std::string_view what, const Spread& figure, Better better, double target,
                        std::string_view unit, Judge judge = Judge::median) {
  const double judged = judge == Judge::median ? figure.median : better == Better::lower ? figure.high : figure.low;
  const bool met = better == Better::lower ? judged <= target : judged >= target;
  fmt::print("goal: {}: {:.2f}{} (runs {:.2f}-{:.2f}{}) (goal {} {:.2f}{}{}) {}\n", what, figure.median, unit,
             figure.low, figure.high, unit, better == Better::lower ? "<=" : ">=", target, unit,
             judge == Judge::every_run ? " in every run" : "", met ? "met" : "NOT met");
  return met;
}

// The times in seconds of `runs` runs of `work` and of `baseline`, run in
// turn so that both meet the machine (and the memory allocator) in the same
// state.
inline std::pair<std::vector<double>, std::vector<double>> alternating_runs(int runs, const std::function<void()>& work,
                                                                            const std::function<void()>& baseline) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> work_times, baseline_times;
  for (int run = 0; run < runs; ++run) {
    for (const auto& [step, times] : {std::pair{&work, &work_times}, std::pair{&baseline, &baseline_times}}) {
      const auto start = Clock::now();
      (*step)();
      times->push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  return {std::move(work_times), std::move(baseline_times)};
}

// The ratio of each run of `work` to the run of `baseline` beside it.
inline Spread ratio_spread(const std::vector<double>& work_times, const std::vector<double>& baseline_times) {
  std::vector<double> ratios;
  for (std::size_t run = 0; run < work_times.size(); ++run) ratios.push_back(work_times[run] / baseline_times[run]);
  return spread_of(ratios);
}

// The median times of alternating runs (see alternating_runs); the median, so
// that one slow moment does not decide.
inline std::pair<double, double> alternating_medians(int runs, const std::function<void()>& work,
                                                     const std::function<void()>& baseline) {
  auto [work_times, baseline_times] = alternating_runs(runs, work, baseline);
  return {median(std::move(work_times)), median(std::move(baseline_times))};
}

// The peak memory line every benchmark ends with.
inline void print_peak_memory() { fmt::print("peak memory: {:.1f} MiB\n", peak_resident_mib()); }

}  // namespace morvane::bench
