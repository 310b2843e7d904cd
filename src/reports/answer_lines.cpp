#include "reports/answer_lines.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.hpp"
#include "reports/answer_values.hpp"

namespace morvane::reports {

namespace {

// ICU's UTF-8 macros index with 32-bit integers; only the ends of a text are
// read, so each end is walked within a window of this many bytes.
constexpr std::size_t kWindow = std::size_t{1} << 30;

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// Unicode's White_Space among ASCII characters: tab to carriage return, and the blank.
bool is_ascii_space(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t leading_space(std::string_view text) {
  const auto window = static_cast<std::int32_t>(std::min(text.size(), kWindow));
  std::int32_t begin = 0;
  while (begin < window) {
    if (const std::uint8_t c = bytes_of(text)[begin]; c < 0x80) {
      if (!is_ascii_space(c)) break;
      ++begin;
      continue;
    }
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes_of(text), next, window, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  return static_cast<std::size_t>(begin);
}

std::size_t trailing_space(std::string_view text) {
  const std::string_view tail = text.substr(text.size() - std::min(text.size(), kWindow));
  std::int32_t end = static_cast<std::int32_t>(tail.size());
  while (end > 0) {
    if (const std::uint8_t c = bytes_of(tail)[end - 1]; c < 0x80) {
      if (!is_ascii_space(c)) break;
      --end;
      continue;
    }
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes_of(tail), 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return tail.size() - static_cast<std::size_t>(end);
}

}  // namespace

std::string_view trim_ends(std::string_view text) {
  text.remove_prefix(leading_space(text));
  text.remove_suffix(trailing_space(text));
  return text;
}

std::string tag_value(std::string_view line, std::string_view open, std::string_view close) {
  return decode_references(trim_view(core::replace_all(core::replace_all(line, open, ""), close, "")));
}

std::size_t first_long_line(std::string_view text, std::size_t limit) {
  // The line at `start` is longer than `limit` exactly when the `limit + 1`
  // bytes from there hold no line feed; otherwise every line up to the last
  // line feed among them is short, and the next to look at follows it. So
  // the text is looked at a window at a time from the window's end, and the
  // lines are counted only for a long one.
  std::size_t start = 0;
  while (text.size() - start > limit) {
    const std::size_t last = text.substr(start, limit + 1).rfind('\n');
    if (last == std::string_view::npos) {
      const std::string_view before = text.substr(0, start);
      return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    }
    start += last + 1;
  }
  return 0;
}

std::string_view leading_sample(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  auto cut = static_cast<std::int32_t>(std::min(limit, kWindow));
  // Moves back to the first byte of the character that holds byte `limit`.
  U8_SET_CP_START(bytes_of(text), 0, cut);
  return text.substr(0, static_cast<std::size_t>(cut));
}

}  // namespace morvane::reports
