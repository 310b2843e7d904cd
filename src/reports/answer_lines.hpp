#pragma once
// Reading Tally's report answers, which carry one tag per line.

#include <cstddef>
#include <string_view>

namespace morvane::reports {

// The text without the Unicode white space at its two ends. Works from the
// ends inward, so a long answer is not copied or scanned whole.
std::string_view trim_view(std::string_view text);

// Calls `visit` with each line of `text` (split at every line feed), trimmed.
template <class Visit>
void for_each_trimmed_line(std::string_view text, Visit&& visit) {
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    visit(trim_view(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// At most the first `limit` bytes of `text`, cut back to the start of the
// character that byte `limit` falls inside.
std::string_view leading_sample(std::string_view text, std::size_t limit);

}  // namespace morvane::reports
