#pragma once
// Unicode text helpers (through ICU, never byte-wise).

#include <string>
#include <string_view>

namespace morvane::core {

// Removes leading and trailing characters that Unicode classes as White_Space.
std::string trim_unicode(std::string_view text);

// Full Unicode lower-casing (root locale).
std::string to_lower_unicode(std::string_view text);

// UTF-8 to UTF-16 little-endian bytes, without a byte-order mark. Invalid
// UTF-8 sequences become U+FFFD.
std::string utf8_to_utf16le(std::string_view utf8);

// UTF-16 little-endian bytes to UTF-8. Unpaired surrogates and a trailing odd
// byte become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// Replaces invalid UTF-8 sequences with U+FFFD (for paths and outside text).
std::string sanitize_utf8(std::string_view text);

}  // namespace morvane::core
