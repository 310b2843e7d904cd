#include "core/text_decoder.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace morvane::core {
namespace {

using namespace std::string_literals;

// U+FFFD as UTF-8.
const std::string kBad = "\xEF\xBF\xBD";

std::string swapped_pairs(std::string bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// The same bytes fed whole, one byte at a time and in pieces of five.
std::string decoded(const std::optional<std::string>& label, const std::string& bytes, std::size_t piece) {
  TextDecoder decoder(label, bytes.size());
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += piece) decoder.decode(std::string_view(bytes).substr(at, piece), text);
  decoder.finish(text);
  return text;
}

TEST(TextDecoder, ChoosesTheCharacterSetAndDecodesAlikeInAnyPieces) {
  const std::string cafe = "Caf\xC3\xA9 \xE2\x82\xB9 \xF0\x9F\x98\x80";  // "Café ₹ 😀"
  const std::string cafe_le = utf8_to_utf16le(cafe);
  const std::string cafe_be = swapped_pairs(cafe_le);
  const std::string envelope = "<ENVELOPE><LINEERROR>Could not find Report</LINEERROR></ENVELOPE>";

  struct Case {
    const char* label;
    std::optional<std::string> charset;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"utf-16le", "utf-16le", cafe_le, cafe},
      {"utf-16 without a mark is little-endian", "utf-16", cafe_le, cafe},
      {"a big-endian mark outranks the label", "utf-16", "\xFE\xFF"s + cafe_be, cafe},
      {"a little-endian mark is dropped", "UTF-16LE", "\xFF\xFE"s + cafe_le, cafe},
      {"a little-endian mark outranks a utf-8 label", "utf-8", "\xFF\xFE"s + cafe_le, cafe},
      {"utf-16 odd trailing byte", "utf-16le", "a\0b"s, "a" + kBad},
      {"utf-16 unpaired lead surrogate", "utf-16le", "a\0\x00\xD8"s "b\0"s, "a" + kBad + "b"},
      {"utf-16 unpaired trail surrogate", "utf-16le", "\x00\xDC"s "a\0"s, kBad + "a"},
      {"utf-16 lead surrogate at the end", "utf-16be", "\0a\xD8\x3D"s, "a" + kBad},
      {"windows-1252", "windows-1252", "\x80 caf\xE9", "\xE2\x82\xAC caf\xC3\xA9"},
      {"iso-8859-1 reads as windows-1252", "ISO-8859-1", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"shift_jis with a bad byte", "shift_jis", "\x82\xA0\xA0", "\xE3\x81\x82" + kBad},
      {"utf-8 with a bad byte", "utf-8", "a\xFF" "b", "a" + kBad + "b"},
      {"utf-8 cut at the end", std::nullopt, "a\xC3", "a" + kBad},
      {"utf-8 mark is dropped", std::nullopt, "\xEF\xBB\xBFhi", "hi"},
      {"no charset, utf-8", std::nullopt, cafe, cafe},
      {"empty charset", "", cafe, cafe},
      {"unknown label, utf-8", "x-no-such-set", "caf\xC3\xA9 \xFF", "caf\xC3\xA9 " + kBad},
      // Without a usable label, zero bytes tell UTF-16 and its byte order.
      {"no charset, utf-16le", std::nullopt, utf8_to_utf16le(envelope), envelope},
      {"no charset, utf-16be", std::nullopt, swapped_pairs(utf8_to_utf16le(envelope)), envelope},
      {"unknown label, utf-16le", "x-no-such-set", utf8_to_utf16le(envelope), envelope},
      {"no charset, one utf-16 character", std::nullopt, "<\0"s, "<"},
      {"a declared utf-8 is kept despite zero bytes", "utf-8", "<\0E\0"s, "<\0E\0"s},
      {"a stray zero byte leaves utf-8 text alone", std::nullopt, "Unknown\0 request in line 3 of 7"s,
       "Unknown\0 request in line 3 of 7"s},
      {"empty", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{5}}) {
      EXPECT_EQ(decoded(c.charset, c.bytes, piece), c.expected) << "pieces of " << piece;
    }
  }
}

TEST(TextDecoder, KnownSizeGivesTheOutputItsRoomAtOnce) {
  const std::string text(100'000, 'x');
  const std::string bytes = utf8_to_utf16le(text);
  TextDecoder decoder(std::nullopt, bytes.size());
  std::string out;
  decoder.decode(std::string_view(bytes).substr(0, 4096), out);
  const char* const first = out.data();
  for (std::size_t at = 4096; at < bytes.size(); at += 4096) decoder.decode(std::string_view(bytes).substr(at, 4096), out);
  decoder.finish(out);
  EXPECT_EQ(out, text);
  EXPECT_EQ(out.data(), first);  // never moved, so never held twice
}

}  // namespace
}  // namespace morvane::core
