#pragma once

#include <string>
#include <string_view>

namespace morvane::standins {

// A value as Tally writes it between tags: the five XML references, and line
// breaks as character references.
std::string escape_xml(std::string_view text);

}  // namespace morvane::standins
