#pragma once
// Reading Tally's report answers, which carry one tag per line.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace morvane::reports {

// trim_view's work for a text that begins or ends with white space or
// with a character beyond ASCII.
std::string_view trim_ends(std::string_view text);

// The text without the Unicode white space at its two ends. Works from the
// ends inward, so a long answer is not copied or scanned whole. Most lines
// begin and end with a visible ASCII character and are answered here.
inline std::string_view trim_view(std::string_view text) {
  const auto visible = [](char c) { return static_cast<unsigned char>(c) - 0x21u < 0x5Fu; };
  if (text.empty() || (visible(text.front()) && visible(text.back()))) return text;
  return trim_ends(text);
}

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
    const std::size_t end = line_feed_from(start_);
    std::string_view line = text_.substr(start_, end == std::string_view::npos ? std::string_view::npos : end - start_);
    if (end == std::string_view::npos) {
      done_ = true;
    } else {
      start_ = end + 1;
    }
    return trim_view(line);
  }

 private:
  // Where the first line feed at or after `from` stands, or npos. Most lines
  // are a few words long: eight bytes are looked at a time here, without a
  // call into the C library for each line.
  std::size_t line_feed_from(std::size_t from) const {
    constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F, kFeeds = 0x0A0A0A0A0A0A0A0A;
    for (; text_.size() - from >= sizeof(std::uint64_t); from += sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, text_.data() + from, sizeof word);
      word ^= kFeeds;
      // The high bit of each byte that was a line feed, and of no other.
      const std::uint64_t feeds = ~(((word & kLows) + kLows) | word | kLows);
      if (feeds != 0) {
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(feeds) : std::countl_zero(feeds);
        return from + static_cast<std::size_t>(bit) / 8;
      }
    }
    return text_.find('\n', from);
  }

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
