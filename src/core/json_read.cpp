#include "core/json_read.hpp"

#include <string>

namespace morvane::core {
namespace {

// Where the nesting first goes deeper than the limit, or npos. Only text
// outside strings opens or closes a level; JSON that does not parse is left
// for the parser to refuse.
std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Json read_json(std::string_view text) {
  if (const std::size_t at = too_deep_at(text); at != std::string_view::npos) {
    throw Json::parse_error::create(
        101, at + 1, "syntax error: arrays and objects nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
        nullptr);
  }
  return Json::parse(text);
}

}  // namespace morvane::core
