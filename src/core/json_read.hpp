#pragma once
// Reading JSON that comes from outside the program: a page's command call,
// the analytics server's rows, the AI service's answer.

#include <cstddef>
#include <string_view>

#include "core/json.hpp"

namespace morvane::core {

// The deepest nesting of arrays and objects such JSON may have. Copying,
// comparing and writing a value recurse once per level, so a value nested
// some ten thousand levels deep would overrun a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Json::parse, that also refuses a value nested deeper than kMaxJsonDepth.
// Throws Json::parse_error.
Json read_json(std::string_view text);

}  // namespace morvane::core
