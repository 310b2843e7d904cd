/*
 * Feeds byte strings to TextDecoder in pieces of different sizes and compares the UTF-8 it appends
 * with a known answer, so a result that depends on where the input was cut fails. A table of cases
 * pins down how the character set is chosen and what bad bytes become, random UTF-16 is compared
 * with a separate converter, and the last test watches the output's storage. A decoder serves one
 * text: it is built from the label and the total byte count, takes the pieces in order and is then
 * finished.
 */
#include "core/text_decoder.hpp"

#include <optional>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/utf16.hpp"

namespace morvane::core {
namespace {

using namespace std::string_literals;

// U+FFFD as UTF-8.
const std::string kBad = "\xEF\xBF\xBD";

std::string swapped_pairs(std::string bytes) {
  // An odd last byte stays where it is: "a\0b" becomes "\0ab". Testing i + 1 also keeps an empty
  // string from wrapping below zero.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// The same bytes fed whole, one byte at a time and in pieces of five.
std::string decoded(const std::optional<std::string>& label, const std::string& bytes, std::size_t piece) {
  TextDecoder decoder(label, bytes.size());
  std::string text;
  // The piece size must not be zero, or the loop would never advance. substr shortens the last
  // piece, and empty input goes straight to finish().
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    decoder.decode(std::string_view(bytes).substr(at, piece), text);
  decoder.finish(text);
  return text;
}

TEST(TextDecoder, ChoosesTheCharacterSetAndDecodesAlikeInAnyPieces) {
  // Characters of one to four UTF-8 bytes; the last is a surrogate pair in UTF-16, so small pieces
  // also cut between its halves.
  const std::string cafe = "Caf\xC3\xA9 \xE2\x82\xB9 \xF0\x9F\x98\x80";  // "Café ₹ 😀"
  const std::string cafe_le = utf8_to_utf16le(cafe);
  const std::string cafe_be = swapped_pairs(cafe_le);
  // Pure ASCII, so in UTF-16 every second byte is zero, and which one of each pair is zero shows
  // the byte order.
  const std::string envelope = "<ENVELOPE><LINEERROR>Could not find Report</LINEERROR></ENVELOPE>";

  struct Case {
    // Only names the case in a failure message; the decoder is given charset.
    const char* label;
    std::optional<std::string> charset;
    std::string bytes;
    std::string expected;
  };
  // Literals holding zero bytes need the s suffix, since a plain one would end at the first zero.
  // Some are split because a hex escape swallows every hex digit after it: \xD8 followed directly
  // by b would read as \xD8b.
  const Case cases[] = {
      {"utf-16le", "utf-16le", cafe_le, cafe},
      {"utf-16 without a mark is little-endian", "utf-16", cafe_le, cafe},
      {"a big-endian mark outranks the label", "utf-16", "\xFE\xFF"s + cafe_be, cafe},
      {"a little-endian mark is dropped", "UTF-16LE", "\xFF\xFE"s + cafe_le, cafe},
      {"a little-endian mark outranks a utf-8 label", "utf-8", "\xFF\xFE"s + cafe_le, cafe},
      {"utf-16 odd trailing byte", "utf-16le", "a\0b"s, "a" + kBad},
      {"utf-16 unpaired lead surrogate", "utf-16le",
       "a\0\x00\xD8"s
       "b\0"s,
       "a" + kBad + "b"},
      {"utf-16 unpaired trail surrogate", "utf-16le",
       "\x00\xDC"s
       "a\0"s,
       kBad + "a"},
      {"utf-16 lead surrogate at the end", "utf-16be", "\0a\xD8\x3D"s, "a" + kBad},
      {"utf-16 lead surrogate before a pair", "utf-16le", "\x3D\xD8\x3D\xD8\x00\xDE"s, kBad + "\xF0\x9F\x98\x80"},
      {"utf-16 lead surrogate and an odd byte at the end", "utf-16le", "a\0\x3D\xD8!"s, "a" + kBad + kBad},
      {"utf-16 a character after a long ASCII run", "utf-16le", utf8_to_utf16le(std::string(17, 'x') + cafe),
       std::string(17, 'x') + cafe},
      {"windows-1252", "windows-1252", "\x80 caf\xE9", "\xE2\x82\xAC caf\xC3\xA9"},
      {"iso-8859-1 reads as windows-1252", "ISO-8859-1", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"shift_jis with a bad byte", "shift_jis", "\x82\xA0\xA0", "\xE3\x81\x82" + kBad},
      {"utf-8 with a bad byte", "utf-8",
       "a\xFF"
       "b",
       "a" + kBad + "b"},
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
    // Five is odd, so successive cuts fall by turns inside a UTF-16 unit (after byte 5) and
    // between two units (after byte 10).
    for (const std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{5}}) {
      EXPECT_EQ(decoded(c.charset, c.bytes, piece), c.expected) << "pieces of " << piece;
    }
  }
}

// UTF-16 as ICU decodes it (each unpaired surrogate and a trailing odd byte
// give U+FFFD), for random texts cut into random pieces: ASCII runs of every
// length around the decoder's sixteen-unit steps, characters of one to four
// UTF-8 bytes, lone and doubled surrogates, odd lengths, and texts long enough
// to cross its buffer's edges.
TEST(TextDecoder, Utf16AgreesWithIcuInAnyPieces) {
  // Holds both sides of each change in UTF-8 length, such as U+07FF (two bytes) and U+0800
  // (three). Lone surrogates may land side by side and form a valid pair. None is a byte order
  // mark, which could outrank the label. The zero unit is built by count because a literal would
  // give an empty string.
  const std::u16string units[] = {u"\u00E9",     u"\u007F",     u"\u0080", u"\u07FF", u"\u0800",
                                  u"\u20B9",     u"\uFFFD",     u"\uFFFF", u"\xD800", u"\xDBFF",
                                  u"\U0001F600", u"\U0010FFFF", u"\xDC00", u"\xDFFF", std::u16string(1, u'\0')};
  // The fixed seed lets a failing text come up again on the next run.
  std::mt19937 random(20250314);
  for (int n = 0; n < 3000; ++n) {
    std::u16string text;
    // Every hundredth text averages about 40,000 units; the others have 0 to 23 parts and may be
    // empty.
    const std::size_t parts = n % 100 == 0 ? 4000 : random() % 24;
    for (std::size_t part = 0; part < parts; ++part) {
      if (random() % 2 == 0) {
        text.append(random() % 40, static_cast<char16_t>('!' + random() % 90));
      } else {
        text += units[random() % std::size(units)];
      }
    }
    // Written byte by byte because lone surrogates have no valid UTF-8 form to convert from.
    // U+20B9 becomes B9 20.
    std::string little(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      little[2 * i] = static_cast<char>(text[i] & 0xFF);
      little[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    if (random() % 4 == 0) little += static_cast<char>(random());
    const std::string expected = test::utf16le_to_utf8(little);
    // One expected text serves both orders, as swapping leaves a trailing odd byte last.
    for (const auto& [label, bytes] : {std::pair{"utf-16le", little}, std::pair{"utf-16be", swapped_pairs(little)}}) {
      TextDecoder decoder(label, bytes.size());
      std::string decoded;
      for (std::size_t at = 0; at < bytes.size();) {
        // At least 1, so the loop advances. A third of the pieces have 1 to 3 bytes, which often
        // splits units and pairs; the rest may reach past the end, where substr stops.
        const std::size_t piece = random() % 3 == 0 ? 1 + random() % 3 : 1 + random() % (bytes.size() + 1);
        decoder.decode(std::string_view(bytes).substr(at, piece), decoded);
        at += piece;
      }
      decoder.finish(decoded);
      ASSERT_EQ(decoded, expected) << label << " " << testing::PrintToString(bytes.substr(0, 400));
    }
  }
}

TEST(TextDecoder, KnownSizeGivesTheOutputItsRoomAtOnce) {
  const std::string text(100'000, 'x');
  const std::string bytes = utf8_to_utf16le(text);
  // With no label, the character set has to be found from the first piece as well.
  TextDecoder decoder(std::nullopt, bytes.size());
  std::string out;
  decoder.decode(std::string_view(bytes).substr(0, 4096), out);
  // Taken after the first piece, when 2,048 of the 100,000 characters have been fed. A later
  // reallocation would normally change this address.
  const char* const first = out.data();
  for (std::size_t at = 4096; at < bytes.size(); at += 4096)
    decoder.decode(std::string_view(bytes).substr(at, 4096), out);
  decoder.finish(out);
  EXPECT_EQ(out, text);
  EXPECT_EQ(out.data(), first);  // never moved, so never held twice
}

}  // namespace
}  // namespace morvane::core
