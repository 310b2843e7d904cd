#pragma once
// What the stand-in programs share: "--name value" options and running until
// SIGINT or SIGTERM.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace morvane::standins {

using Options = std::map<std::string, std::string, std::less<>>;

// The options, when every argument is one of `names` followed by a value.
inline std::optional<Options> parse_options(int argc, char** argv, const std::set<std::string_view>& names) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc || !names.contains(argv[i])) return std::nullopt;
    options[argv[i]] = argv[i + 1];
  }
  return options;
}

inline std::string option_or(const Options& options, std::string_view name, std::string fallback) {
  const auto found = options.find(name);
  return found == options.end() ? fallback : found->second;
}

// A whole decimal number up to `limit`.
inline std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t limit) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

namespace detail {
inline volatile std::sig_atomic_t stop_requested = 0;
inline void request_stop(int) { stop_requested = 1; }
}  // namespace detail

// From here on SIGINT and SIGTERM only ask wait_for_stop_signal to return;
// called before the program announces itself, so no signal ends it unannounced.
inline void catch_stop_signals() {
  std::signal(SIGINT, detail::request_stop);
  std::signal(SIGTERM, detail::request_stop);
}

// Blocks until SIGINT or SIGTERM. A signal may be handled on any thread, so
// this thread polls the flag.
inline void wait_for_stop_signal() {
  while (detail::stop_requested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace morvane::standins
