#pragma once
// UTF-16 as Tally's requests come, read back through ICU: what the stand-ins
// and tests read requests with, and the reference the decoder is checked
// against.

#include <string>
#include <string_view>

namespace morvane::test {

// UTF-16 little-endian bytes to UTF-8. Unpaired surrogates and a trailing odd
// byte become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

}  // namespace morvane::test
