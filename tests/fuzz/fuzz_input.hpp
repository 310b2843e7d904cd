#pragma once
// What every fuzz target shares: the input as text, and its split at the
// first line feed for targets that take a setting before the answer.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first line (without its line feed) and the rest; an input without a
// line feed is all first line.
inline std::pair<std::string_view, std::string_view> first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

// Tally's answers reach the parsers decoded, as valid UTF-8. From such an
// input, what a parser writes as JSON must read back as JSON: the local store
// and the analytics server keep it as it stands. (An uncaught parse error
// ends the run as a finding.)
inline void check_written_json(std::string_view input, std::string_view written) {
  if (core::sanitize_utf8(input) == input) static_cast<void>(core::Json::parse(written));
}

}  // namespace morvane::fuzz
