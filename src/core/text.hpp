#pragma once
// Text helpers: the Unicode ones go through ICU, never byte-wise.

#include <cstdint>
#include <optional>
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

// Replaces invalid UTF-8 sequences with U+FFFD (for paths and outside text).
std::string sanitize_utf8(std::string_view text);
// The same, appended to `out`.
void append_sanitized_utf8(std::string& out, std::string_view text);

// At most the first `limit` bytes of `text`, cut back to the start of the
// character that byte `limit` falls inside.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// How much of a peer's text a message carries.
inline constexpr std::size_t kPeerTextBytes = 4096;

// A text that came from a peer (an error answer's body), as it is printed,
// stored or answered: whole up to kPeerTextBytes, else its start to a
// character boundary within them followed by " … (cut at 4 KiB)". Taken once,
// where the text enters, so that no copy of a huge one is ever made.
std::string cut_peer_text(std::string_view text);

// Every occurrence of `find` in `text`, taken left to right without
// overlapping, replaced by `replacement`, in one pass: a replacement, and
// what it forms with its neighbours, is not searched again. `find` is not
// empty. For UTF-8 text a match is always whole characters.
std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement);

// Makes a text safe between the tags or inside a quoted attribute of XML or
// HTML: & < > " ' become their references, nothing else changes. A reference
// already in the text is escaped once more (its '&' becomes "&amp;").
std::string escape_xml(std::string_view text);

// Strict number reading: the whole text must be the number, with no blanks,
// separators or other characters around or inside it.

// An optional '+' or '-' followed by ASCII digits only; nullopt when the text
// has another form or the value lies outside the signed 64-bit range.
std::optional<std::int64_t> parse_int64(std::string_view text);

// An optional sign, then digits with an optional decimal point (digits on one
// or both sides of it), then an optional exponent ('e' or 'E', an optional
// sign, digits); or one of the words inf, infinity and nan in any case, with
// an optional sign. A numeral beyond the double range reads as an infinity,
// one below it as zero (both keeping the sign). nullopt for any other text.
std::optional<double> parse_float(std::string_view text);

}  // namespace morvane::core
