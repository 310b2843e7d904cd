#pragma once
// Reading Tally's report answers, which carry one tag per line.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::reports {

// The text without the Unicode white space at its two ends. Works from the
// ends inward, so a long answer is not copied or scanned whole.
std::string_view trim_view(std::string_view text);

// Calls `visit` with each line of `text` (split at every line feed), trimmed.
template <class Visit>
void for_each_trimmed_line(std::string_view text, Visit&& visit);

// The trimmed lines of a text, one at a time, without holding them.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return done_; }
  // The next line, trimmed; call only when not at_end().
  std::string_view next() {
    const std::size_t end = text_.find('\n', start_);
    std::string_view line = text_.substr(start_, end == std::string_view::npos ? std::string_view::npos : end - start_);
    if (end == std::string_view::npos) {
      done_ = true;
    } else {
      start_ = end + 1;
    }
    return trim_view(line);
  }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  bool done_ = false;
};

template <class Visit>
void for_each_trimmed_line(std::string_view text, Visit&& visit) {
  for (LineCursor lines(text); !lines.at_end();) visit(lines.next());
}

// A tag line's value: the line with every `open` tag removed, then every
// `close` tag, trimmed, its references decoded.
std::string tag_value(std::string_view line, std::string_view open, std::string_view close);

// The number (from 1) of the first line of `text` (split at every line
// feed) that is longer than `limit` bytes, or 0 when none is.
std::size_t first_long_line(std::string_view text, std::size_t limit);

// At most the first `limit` bytes of `text`, cut back to the start of the
// character that byte `limit` falls inside.
std::string_view leading_sample(std::string_view text, std::size_t limit);

}  // namespace morvane::reports
