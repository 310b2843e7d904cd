/*
 * Tables of inputs and expected results pin down the text helpers (trimming, lowercasing,
 * conversion, repair of ill-formed UTF-8, cutting, replacing) and the number parsers. A loop
 * passes the rows to the function under test, usually with the input as trace, so that a failure
 * names its row. Many rows are written as escaped bytes, because they turn on how a multi-byte or
 * broken sequence is handled. Rows do not depend on each other and can be added or reordered.
 */
#include "core/text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/utf16.hpp"

namespace morvane::core {
namespace {

using namespace std::string_literals;

// Both fields are std::string so that a row can hold NUL bytes. Such a row needs the `s` suffix: a
// plain literal would end at its first NUL.
struct TextCase {
  std::string input;
  std::string expected;
};

// U+FFFD as UTF-8.
const std::string kBad = "\xEF\xBF\xBD";

// U+0085 and U+3000 count as white space and go; U+200B and U+FEFF look blank but do not count, so
// they stay. Inner spaces are kept.
TEST(TextTrim, RemovesUnicodeWhiteSpaceOnly) {
  const TextCase cases[] = {
      {"  hello  ", "hello"},
      {"\t\r\n hi \n", "hi"},
      {"\u00A0\u2003inner  space\u3000", "inner  space"},
      {"\u0085x\u2029", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},
      {"\uFEFFx", "\uFEFFx"},
      // Trail bytes 0xA0 / 0x85 are not NBSP / NEL in UTF-8.
      {"voil\u00E0", "voil\u00E0"},
      {"\u00C5", "\u00C5"},
      {" \u3000 ", ""},
      {"", ""},
      // Ill-formed bytes are not white space and are kept as they are.
      {" \xFF ", "\xFF"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(trim_unicode(input), expected);
  }
}

TEST(TextLower, FullCaseMappingInTheRootLocale) {
  // The last row shows that lowercasing also repairs: the stray 0xFF comes out as U+FFFD, where
  // trimming keeps it. Its literal is split because "\xFFB" would be read as one hex escape.
  const TextCase cases[] = {
      {"HELLO World 42", "hello world 42"},
      {"\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE"},
      // Dotted capital I becomes two code points outside Turkish.
      {"\u0130", "i\u0307"},
      {"I", "i"},
      // Final sigma depends on context.
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},
      {"\u01C5", "\u01C6"},
      {"\u1E9E", "\u00DF"},
      {"\U00010400", "\U00010428"},
      {"A\xFF"
       "B",
       "a" + kBad + "b"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(to_lower_unicode(input), expected);
  }
}

// Characters above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper ten
// bits, 0x3D, give D83D and its lower ten, 0x200, give DE00, stored low byte first as 3D D8 00 DE.
TEST(TextUtf16, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::string utf16le;
  };
  const Case cases[] = {
      {"", ""},
      {"A", "A\0"s},
      {"a\0b"s, "a\0\0\0b\0"s},
      {"\u00E9", "\xE9\0"s},
      {"\u20AC", "\xAC\x20"},
      {"\uFFFF", "\xFF\xFF"},
      {"\U0001F600", "\x3D\xD8\x00\xDE"s},
      {"x\U0010FFFFy", "x\0\xFF\xDB\xFF\xDFy\0"s},
  };
  for (const auto& [utf8, utf16le] : cases) {
    SCOPED_TRACE(utf8);
    EXPECT_EQ(utf8_to_utf16le(utf8), utf16le);
    // The way back starts from the table's bytes, not from the result above, so an error in one
    // direction cannot cancel out in the other.
    EXPECT_EQ(test::utf16le_to_utf8(utf16le), utf8);
  }
}

// U+FFFD is FD FF in little-endian order. Only one direction is checked here, since the
// replacement loses the original bytes.
TEST(TextUtf16, InvalidUtf8BecomesReplacementCharacters) {
  const TextCase cases[] = {
      {"\xFF", "\xFD\xFF"},
      {"a\xE2\x82", "a\0\xFD\xFF"s},
      {"\xC0\x80", "\xFD\xFF\xFD\xFF"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(utf8_to_utf16le(input), expected);
  }
}

// The number of marks depends on how far a sequence was valid. E2 82 is a good start cut short:
// one mark. After ED only 80 to 9F may follow, so in ED A0 80 the ED fails alone and the two trail
// bytes fail singly: three marks. F4 allows at most 8F next, so F4 90 80 80 gives four.
TEST(TextSanitize, ReplacesEachIllFormedSequence) {
  const TextCase cases[] = {
      {"h\u00E9llo \U0001F600", "h\u00E9llo \U0001F600"},
      {"a\0b"s, "a\0b"s},
      {"\xFF", kBad},
      {"a\xC3", "a" + kBad},
      // A truncated sequence is one maximal subpart: one replacement.
      {"\xE2\x82"
       "x",
       kBad + "x"},
      // Bytes that can never start a valid sequence: one replacement each.
      {"\xC0\x80", kBad + kBad},
      {"\xED\xA0\x80", kBad + kBad + kBad},
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
      {"\xE2\x82\xAC"
       "x\xFF"
       "y",
       "\u20AC"
       "x" +
           kBad + "y"},
  };
  for (const auto& [input, expected] : cases) {
    // Printed with escapes, so that NULs and ill-formed bytes stay readable in the failure
    // message.
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(sanitize_utf8(input), expected);
  }
}

// A peer's text is kept whole up to 4 KiB; beyond, its start up to the
// character that byte 4096 falls inside, and a mark.
TEST(TextPeer, LongTextsAreCutOnACharacterBoundaryAndMarked) {
  // The mark comes on top of the 4096 bytes, so a cut text can be longer than the limit.
  const std::string mark = " \xE2\x80\xA6 (cut at 4 KiB)";
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const TextCase cases[] = {
      {"", ""},
      {std::string(4096, 'a'), std::string(4096, 'a')},
      {std::string(4097, 'a'), std::string(4096, 'a') + mark},
      // Byte 4096 (from 0) falls inside the euro sign: it goes whole.
      {std::string(4094, 'a') + euro + "tail", std::string(4094, 'a') + mark},
      // The euro sign ends before byte 4096: it stays.
      {std::string(4093, 'a') + euro + "tail", std::string(4093, 'a') + euro + mark},
  };
  // The size is enough to tell the rows apart: 0, 4096, 4097, 4101 and 4100 bytes.
  for (const auto& c : cases) EXPECT_EQ(cut_peer_text(c.input), c.expected) << c.input.size();
  // A limit of 3 falls after the euro sign's first byte, so the prefix backs up to 2 bytes; a
  // limit of 5 is the whole text.
  EXPECT_EQ(utf8_prefix("ab" + euro, 3), "ab");
  EXPECT_EQ(utf8_prefix("ab" + euro, 5), "ab" + euro);
}

// A match uses up its characters: in "aaa" the first two become "b" and the last has no partner,
// giving "ba". Output is not scanned again; otherwise replacing "a" by "aa" would never end.
TEST(TextReplace, OnePassLeftToRightWithoutSearchingAReplacementAgain) {
  const struct {
    std::string text, find, replacement, expected;
  } cases[] = {
      {"1,23,456", ",", "", "123456"},
      {"no match", ",", "", "no match"},
      {"", ",", "", ""},
      {"aaa", "aa", "b", "ba"},
      // What a removal joins, or a replacement forms, stays.
      {"<A<A>>", "<A>", "", "<A>"},
      {"ab", "a", "aa", "aab"},
      {"\"q\"\"\"", "\"\"", "\"", "\"q\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replace_all(c.text, c.find, c.replacement), c.expected);
  }
}

// The whole input must be an optional single sign and ASCII digits. Both ends of the range are
// accepted, and one step beyond gives no value rather than the nearest limit.
TEST(Numbers, Int64ReadsOnlySignedDigits) {
  struct Case {
    std::string input;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"12", 12},
      {"+7", 7},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"1,000", std::nullopt},
      {"12.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      // Arabic-Indic digit one: a decimal digit, but not an ASCII one.
      {"\u0661", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(parse_int64(input), expected);
  }
}

// Out-of-range numbers still parse, unlike in parse_int64. Digits and exponent have to be weighed
// together: 123456789e301 is about 1.2e309 and so infinite, though its exponent alone would fit,
// and 100000e-330 is 1e-325, which rounds to zero.
TEST(Numbers, FloatFollowsTheDecimalGrammar) {
  struct Case {
    std::string input;
    std::optional<double> expected;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"3.5", 3.5},
      {"-0.5", -0.5},
      {"+2", 2.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1e5", 1e5},
      {"1E+5", 1e5},
      {"2.5e-3", 2.5e-3},
      {"007.50", 7.5},
      {"0.1", 0.1},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      // Beyond the double range: infinite above, zero below, sign kept.
      {"1e999", kInf},
      {"-1e999", -kInf},
      {"1.7976931348623159e308", kInf},
      {"123456789e301", kInf},
      {"1e99999999999999999999", kInf},
      {"0.0001e-321", 0.0},
      {"2e-324", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"100000e-330", 0.0},
      {"0.00001e400", kInf},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-.", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {".e5", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,000.5", std::nullopt},
      {"(5)", std::nullopt},
      {"0x1p3", std::nullopt},
      {"++1", std::nullopt},
      {"infinit", std::nullopt},
      {"infinityy", std::nullopt},
      {".inf", std::nullopt},
      {"n an", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const auto value = parse_float(input);
    // ASSERT rather than EXPECT: if only the parser gave a value, going on would dereference an
    // empty `expected`.
    ASSERT_EQ(value.has_value(), expected.has_value());
    if (value) {
      // Exact equality is intended: the parser must give the same double as the compiler does for
      // the literal.
      EXPECT_EQ(*value, *expected);
      // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(*value), std::signbit(*expected));
    }
  }
}

// NaN is unequal even to itself, so it cannot be a row of the table above and is tested with
// isnan. A negative number too small for a double must become -0.0, not plain zero.
TEST(Numbers, FloatReadsNanInAnyCaseAndSignedZero) {
  for (const char* input : {"nan", "NaN", "-nan", "+NAN"}) {
    SCOPED_TRACE(input);
    const auto value = parse_float(input);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
  }
  const auto negative_zero = parse_float("-0.0");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(*negative_zero == 0.0 && std::signbit(*negative_zero));
  const auto underflow = parse_float("-1e-400");
  ASSERT_TRUE(underflow.has_value());
  EXPECT_TRUE(*underflow == 0.0 && std::signbit(*underflow));
}

}  // namespace
}  // namespace morvane::core
