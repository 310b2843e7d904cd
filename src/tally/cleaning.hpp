#pragma once

#include <string>
#include <string_view>

namespace morvane::tally {

// Turns Tally's answer to a table export into plain records: each F01 element
// starts a record (a CR LF before it), the record's further F elements follow
// after single tabs. Indentation and line breaks between elements go, tabs in
// values become blanks, a CR LF inside a value goes with the white space
// before it, and entity references are decoded once (decimal character
// references are dropped). No XML parsing: fixed text replacements, each one
// linear pass.
std::string clean_tally_response(std::string_view answer);

}  // namespace morvane::tally
