#include "support/utf16.hpp"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include <unicode/unistr.h>

namespace morvane::test {

std::string utf16le_to_utf8(std::string_view bytes) {
  const std::size_t units = bytes.size() / 2;
  // icu::UnicodeString holds at most INT32_MAX units.
  if (units + 1 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("text too long for Unicode conversion");
  }
  icu::UnicodeString unicode;
  char16_t* buffer = unicode.getBuffer(static_cast<std::int32_t>(units + 1));
  if (buffer == nullptr) throw std::bad_alloc();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < units; ++i) {
    buffer[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  std::size_t length = units;
  if (bytes.size() % 2 != 0) buffer[length++] = 0xFFFD;
  unicode.releaseBuffer(static_cast<std::int32_t>(length));
  // toUTF8String writes U+FFFD for unpaired surrogates.
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace morvane::test
