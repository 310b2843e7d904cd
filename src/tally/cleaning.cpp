#include "tally/cleaning.hpp"

#include <string>

#include <re2/re2.h>

namespace morvane::tally {
namespace {

// Unicode's White_Space characters. RE2's \s is only [\t\n\f\r ].
constexpr std::string_view kWhiteSpace =
    R"([\t\n\v\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";

struct Patterns {
  RE2 space_before_line_break{std::string(kWhiteSpace) + "+\r\n"};
  RE2 space_before_f_tag{std::string(kWhiteSpace) + "+<F"};
  // \p{Nd}: any decimal digit, not only ASCII ones.
  RE2 closing_f_tag{R"(</F\p{Nd}+>)"};
  RE2 opening_f_tag{R"(<F\p{Nd}+>)"};
  RE2 character_reference{R"(&#\p{Nd}+;)"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Every occurrence of `from`, left to right, in one pass into a new text.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t found = text.find(from);
  if (found == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (found != std::string::npos) {
    out.append(text, copied, found - copied).append(to);
    copied = found + from.size();
    found = text.find(from, copied);
  }
  out.append(text, copied);
  text = std::move(out);
}

}  // namespace

std::string clean_tally_response(std::string_view answer) {
  const Patterns& p = patterns();
  std::string text(answer);
  replace_all(text, "<ENVELOPE>", "");
  replace_all(text, "</ENVELOPE>", "");
  replace_all(text, "<FLDBLANK></FLDBLANK>", "");
  RE2::GlobalReplace(&text, p.space_before_line_break, "");
  replace_all(text, "\r\n", "");
  replace_all(text, "\t", " ");
  // Tags are handled before any reference is decoded, so a "&lt;F01>" in a
  // value can never become a tag.
  RE2::GlobalReplace(&text, p.space_before_f_tag, "<F");
  RE2::GlobalReplace(&text, p.closing_f_tag, "");
  // F01 opens a record; F10, F100 and the rest only separate fields.
  replace_all(text, "<F01>", "\r\n");
  RE2::GlobalReplace(&text, p.opening_f_tag, "\t");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&apos;", "'");
  replace_all(text, "&tab;", "");
  RE2::GlobalReplace(&text, p.character_reference, "");
  // Last, so "&amp;lt;" comes out as "&lt;": every reference decodes once.
  replace_all(text, "&amp;", "&");
  return text;
}

}  // namespace morvane::tally
