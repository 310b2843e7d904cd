#include "core/text.hpp"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace morvane::core {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// icu::UnicodeString holds at most INT32_MAX units; refuse rather than
// silently truncate.
std::int32_t icu_length(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("text too long for Unicode conversion");
  }
  return static_cast<std::int32_t>(size);
}

icu::UnicodeString from_utf8(std::string_view utf8) {
  // fromUTF8 replaces each maximal ill-formed subsequence with U+FFFD.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), icu_length(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  // toUTF8String writes U+FFFD for unpaired surrogates.
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  // Decode in place and keep the original bytes between the first and last
  // non-space code point (ill-formed bytes count as non-space).
  const std::uint8_t* bytes = bytes_of(text);
  const std::size_t size = text.size();
  std::size_t begin = size;
  std::size_t end = 0;
  for (std::size_t i = 0; i < size;) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      if (begin == size) begin = start;
      end = i;
    }
  }
  if (begin == size) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string to_lower_unicode(std::string_view text) {
  icu::UnicodeString unicode = from_utf8(text);
  unicode.toLower(icu::Locale::getRoot());
  return to_utf8(unicode);
}

std::string utf8_to_utf16le(std::string_view utf8) {
  const icu::UnicodeString unicode = from_utf8(utf8);
  const std::int32_t units = unicode.length();
  std::string out(static_cast<std::size_t>(units) * 2, '\0');
  for (std::int32_t i = 0; i < units; ++i) {
    const char16_t unit = unicode.charAt(i);
    out[2 * static_cast<std::size_t>(i)] = static_cast<char>(unit & 0xff);
    out[2 * static_cast<std::size_t>(i) + 1] = static_cast<char>(unit >> 8);
  }
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  const std::size_t units = bytes.size() / 2;
  icu::UnicodeString unicode;
  char16_t* buffer = unicode.getBuffer(icu_length(units + 1));
  if (buffer == nullptr) throw std::bad_alloc();
  const std::uint8_t* data = bytes_of(bytes);
  for (std::size_t i = 0; i < units; ++i) {
    buffer[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  std::size_t length = units;
  if (bytes.size() % 2 != 0) buffer[length++] = 0xFFFD;
  unicode.releaseBuffer(static_cast<std::int32_t>(length));
  return to_utf8(unicode);
}

std::string sanitize_utf8(std::string_view text) {
  // Stays in UTF-8 and copies well-formed runs as they are; ICU's decoder
  // decides what one maximal ill-formed subsequence is.
  const std::uint8_t* bytes = bytes_of(text);
  const std::size_t size = text.size();
  std::string out;
  out.reserve(size);
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < size;) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    if (c < 0) {
      out.append(text.data() + run_start, start - run_start);
      out.append(kReplacementUtf8);
      run_start = i;
    }
  }
  out.append(text.data() + run_start, size - run_start);
  return out;
}

}  // namespace morvane::core
