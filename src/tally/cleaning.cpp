#include "tally/cleaning.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace morvane::tally {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The bytes [begin, end) of a text; begin is npos when there is no match.
struct Match {
  std::size_t begin;
  std::size_t end;
};
constexpr Match kNoMatch{npos, npos};

// Unicode's White_Space characters, not only the ASCII ones.
bool is_white_space(UChar32 c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decimal digits of any script, ASCII ones without asking ICU. An invalid
// byte (c < 0) is none.
bool is_digit(UChar32 c) { return (c >= '0' && c <= '9') || (c > 0x7F && u_isdigit(c)); }

// End of the run of UTF-8 characters in a class from text[i] on. An invalid
// byte belongs to no class and so ends the run.
template <class InClass>
std::size_t run_end(std::string_view text, std::size_t i, InClass in_class) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  while (i < text.size()) {
    std::size_t next = i;
    UChar32 c;
    U8_NEXT(bytes, next, text.size(), c);
    if (!in_class(c)) break;
    i = next;
  }
  return i;
}

// The next maximal run of white space at or after `from`. Printable ASCII,
// most of the text, is skipped without decoding; stepping a byte at a time is
// safe, as a UTF-8 continuation byte never starts a character.
Match next_white_space_run(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte > ' ' && byte < 0x80) continue;
    const std::size_t end = run_end(text, i, is_white_space);
    if (end > i) return {i, end};
  }
  return kNoMatch;
}

// Matches of W+\r\n (W: white space). CR and LF are white space themselves,
// so a match lies inside one run: greedy W+ takes it from the run's start to
// the end of its last CR LF, which must not be the run's first character.
Match space_before_line_break(std::string_view text, std::size_t from) {
  for (Match run = next_white_space_run(text, from); run.begin != npos; run = next_white_space_run(text, run.end)) {
    const std::size_t last = text.substr(run.begin + 1, run.end - run.begin - 1).rfind("\r\n");
    if (last != npos) return {run.begin, run.begin + 1 + last + 2};
  }
  return kNoMatch;
}

// The white space run before an F tag, the W+ of W+<F.
Match space_before_f_tag(std::string_view text, std::size_t from) {
  for (Match run = next_white_space_run(text, from); run.begin != npos; run = next_white_space_run(text, run.end)) {
    if (text.substr(run.end).starts_with("<F")) return run;
  }
  return kNoMatch;
}

// Matches of `open`, one or more decimal digits, `close`. The digits must be
// the whole digit run after `open`, as `close` is no digit.
auto numbered(std::string_view open, char close) {
  return [open, close](std::string_view text, std::size_t from) {
    for (std::size_t at = text.find(open, from); at != npos; at = text.find(open, at + 1)) {
      const std::size_t digits = at + open.size();
      const std::size_t end = run_end(text, digits, is_digit);
      if (end > digits && end < text.size() && text[end] == close) return Match{at, end + 1};
    }
    return kNoMatch;
  };
}

// Every match `find` gives, left to right, replaced by `to`, in place: no
// replacement is longer than its match, so the text written never overtakes
// the text still to read. `find` searches on from where the previous match
// ended and never looks back.
template <class Find>
void replace_matches(std::string& text, std::string_view to, Find find) {
  Match match = find(text, 0);
  if (match.begin == npos) return;
  char* const data = text.data();
  std::size_t kept = 0;
  std::size_t copied = 0;
  for (; match.begin != npos; match = find(text, match.end)) {
    kept = std::copy(to.begin(), to.end(), std::copy(data + copied, data + match.begin, data + kept)) - data;
    copied = match.end;
  }
  text.erase(std::copy(data + copied, data + text.size(), data + kept) - data);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  replace_matches(text, to, [from](std::string_view text, std::size_t at) {
    const std::size_t found = text.find(from, at);
    return found == npos ? kNoMatch : Match{found, found + from.size()};
  });
}

}  // namespace

std::string clean_tally_response(std::string_view answer) {
  std::string text(answer);
  replace_all(text, "<ENVELOPE>", "");
  replace_all(text, "</ENVELOPE>", "");
  replace_all(text, "<FLDBLANK></FLDBLANK>", "");
  replace_matches(text, "", space_before_line_break);
  replace_all(text, "\r\n", "");
  replace_all(text, "\t", " ");
  // Tags are handled before any reference is decoded, so a "&lt;F01>" in a
  // value can never become a tag.
  replace_matches(text, "", space_before_f_tag);
  replace_matches(text, "", numbered("</F", '>'));
  // F01 opens a record; F10, F100 and the rest only separate fields.
  replace_all(text, "<F01>", "\r\n");
  replace_matches(text, "\t", numbered("<F", '>'));
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&apos;", "'");
  replace_all(text, "&tab;", "");
  replace_matches(text, "", numbered("&#", ';'));
  // Last, so "&amp;lt;" comes out as "&lt;": every reference decodes once.
  replace_all(text, "&amp;", "&");
  return text;
}

}  // namespace morvane::tally
