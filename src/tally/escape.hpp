#pragma once

#include <string>
#include <string_view>

namespace morvane::tally {

// Makes a text safe between the tags or inside a quoted attribute of request
// XML: & < > " ' become their references, nothing else changes. A reference
// already in the text is escaped once more (its '&' becomes "&amp;").
std::string escape_xml(std::string_view text);

}  // namespace morvane::tally
