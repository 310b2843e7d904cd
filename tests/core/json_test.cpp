/*
 * Pins down the exact text that the JSON writers produce and the nesting depth that the reader
 * accepts. Tables fix the layout of numbers, strings, trees and records, while generated input is
 * held against independent references: strtod, std::to_chars and a plain byte-by-byte escaper. The
 * random generators have fixed seeds, so a failure repeats on the next run. Two key orders appear
 * throughout: trees are written with keys ascending, records in the order of their fields.
 */
#include "core/json.hpp"
#include "core/json_read.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace morvane::core {
namespace {

// The C++ type of the initializer decides the kind of JSON number: 0 is an integer and written
// "0", while 0.0 is a double and written "0.0".
struct WriteCase {
  Json value;
  const char* expected;
};

// The expected text serves as the trace, so a failure names its row, and the rows after it still
// run.
void expect_written(const std::vector<WriteCase>& cases) {
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(write_json(value), expected);
  }
}

// Plain notation holds from 1e-5 up to, but not including, 1e16; outside it the exponent form is
// used, without a plus sign or padding. So 9.5e15 is written out in full and 1e16 is not. Whole
// values in plain notation keep ".0" to stay floats, negative zero keeps its sign, and NaN and the
// infinities, which JSON cannot express, become null.
TEST(JsonNumbers, FloatsUseShortestDigitsInTheRyuLayout) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  expect_written({
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.0, "12.0"},
      {-3.0, "-3.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000.0"},
      {9.5e15, "9500000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1.234e20, "1.234e20"},
      {1e300, "1e300"},
      {DBL_MAX, "1.7976931348623157e308"},
      {1e-4, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  });
}

// These extremes need more than the 53 bits of a double. Going through one would turn
// 9223372036854775807 into ...808, and the largest unsigned value does not fit a signed integer
// either.
TEST(JsonNumbers, IntegersCoverTheFull64BitRanges) {
  expect_written({
      {0, "0"},
      {-1, "-1"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  });
}

// Layout mistakes that drop, move or invent digits show up as values that do
// not read back; random bit patterns reach every exponent.
TEST(JsonNumbers, FloatsReadBackToTheSameValue) {
  std::mt19937_64 random(20250307);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Random bits also hit NaN and infinity, which are written as null and have no number to read
    // back.
    if (!std::isfinite(value)) continue;
    const std::string text = write_json(value);
    SCOPED_TRACE(text);
    const double back = std::strtod(text.c_str(), nullptr);
    // Compares bits because == would take -0.0 and 0.0 for the same value and miss a lost sign.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0);
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << "reads back as an integer";
  }
}

// The digits of a number's text that carry its value: no sign, point or
// exponent, and no zeros at either end.
std::string significant_digits(std::string_view text) {
  // The exponent is cut off first so that its digits are not counted. "-0.0005" gives 00005 and
  // then "5", the same as "5e-04"; "1500.5" gives "15005". Zero has no digit left after trimming
  // and is returned as "0".
  std::string digits;
  for (const char c : text.substr(0, text.find_first_of("eE"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  return digits.substr(first, digits.find_last_not_of('0') - first + 1);
}

// Figures with few decimals, as reports hold them, are written without the
// general search for the shortest digits. Against that search (std::to_chars
// in its scientific form): the same digits and the same value, so the same
// text, at every length and number of places on either side of where the
// shortcut ends, and for the doubles just beside each decimal, which the
// shortcut must leave to the search.
TEST(JsonNumbers, DecimalFiguresKeepTheShortestDigits) {
  // The two nextafter rows are doubles right beside 0.1 and 1500.5. They need 17 digits, and
  // rounding them to the short decimal would name a different double.
  expect_written({
      {123456789012345.0, "123456789012345.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {-1500.5, "-1500.5"},
      {0.1234, "0.1234"},
      {0.12345, "0.12345"},
      {99999999999.9999, "99999999999.9999"},
      {999999999999.9999, "999999999999.9999"},
      {0.0005, "0.0005"},
      {std::nextafter(0.1, 1.0), "0.10000000000000002"},
      {std::nextafter(1500.5, 0.0), "1500.4999999999998"},
  });
  // Both checks are needed. Digits alone would not notice a misplaced point, as 1.5 and 15.0 have
  // the same ones; reading back alone would not notice digits that are right but more than
  // necessary.
  const auto expect_shortest = [](double value) {
    const std::string text = write_json(value);
    SCOPED_TRACE(text);
    // Ample: the longest shortest form of a double, such as -2.2250738585072014e-308, takes 24
    // characters.
    char shortest[32];
    const char* end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
    ASSERT_EQ(significant_digits(text), significant_digits(std::string_view(shortest, end - shortest)));
    const double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0);
  };
  std::mt19937_64 random(20250308);
  for (int digits = 1; digits <= 17; ++digits) {
    for (int places = 0; places <= 6; ++places) {
      for (int i = 0; i < 300; ++i) {
        // A whole number below 10^digits, then divided by 10^places: with 4 digits and 2 places,
        // 1234 becomes 12.34, negative on odd rounds. At 17 digits it may pass 2^53 and be
        // rounded, which is fine since only the resulting double is compared.
        const auto whole = static_cast<double>(random() % static_cast<std::uint64_t>(std::pow(10.0, digits)));
        const double value = (i % 2 == 0 ? 1 : -1) * whole / std::pow(10.0, places);
        // If the value is 0, its neighbours are the smallest subnormals, so that end of the range
        // is reached too.
        for (const double near : {value, std::nextafter(value, -DBL_MAX), std::nextafter(value, DBL_MAX)}) {
          // An ASSERT inside the lambda leaves only the lambda. This wrapper makes the first
          // failure end the test instead of repeating it for thousands of values.
          ASSERT_NO_FATAL_FAILURE(expect_shortest(near));
        }
      }
    }
  }
}

TEST(JsonStrings, OnlyStandardEscapes) {
  expect_written({
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b</script>", R"("a/b</script>")"},
      {"é€\u2028😀", "\"é€\u2028😀\""},
  });
}

// Strings are passed over eight bytes at a time: every byte value, at every
// place in and around a word of plain bytes, is written as the byte-by-byte
// rules say.
TEST(JsonStrings, EveryByteIsEscapedWhereverItStands) {
  // The reference rules, kept free of any word-at-a-time handling so that they cannot share a
  // mistake with the writer.
  const auto escaped = [](unsigned char byte) -> std::string {
    switch (byte) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\b':
        return "\\b";
      case '\f':
        return "\\f";
      case '\n':
        return "\\n";
      case '\r':
        return "\\r";
      case '\t':
        return "\\t";
      default:
        if (byte >= 0x20) return std::string(1, static_cast<char>(byte));
        static constexpr char kHex[] = "0123456789abcdef";
        return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xf];
    }
  };
  // Lengths up to 19 cover two full words of eight and three bytes left over, so the tested byte
  // lands in a word, at its edges and in the remainder.
  for (std::size_t length = 1; length <= 19; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      for (int byte = 0; byte < 256; ++byte) {
        // Plain bytes around it, with a high one (UTF-8) beside the byte.
        std::string text(length, 'a');
        // In front of most bytes this makes malformed UTF-8, which the expected text keeps as it
        // is: the writer escapes but does not validate.
        if (place > 0) text[place - 1] = '\xc3';
        text[place] = static_cast<char>(byte);
        std::string expected = "\"";
        for (const char c : text) expected += escaped(static_cast<unsigned char>(c));
        expected += '"';
        std::string out;
        append_json_string(out, text);
        ASSERT_EQ(out, expected) << "byte " << byte << " at " << place << " of " << length;
      }
    }
  }
}

// Bytes compare as unsigned, so "é", which starts with 0xc3, comes last; as signed chars it would
// come first. Uppercase sorts before "_" and that before lowercase, and "a" before the longer key
// that starts with it. Arrays keep their order.
TEST(JsonWriter, CompactWithKeysInAscendingByteOrder) {
  const Json value = Json::parse(R"({
      "b": [1, 2.0, null, true, false, "x"],
      "a": {"y": {}, "x": []},
      "é": 1, "_": 2, "Z": 3, "B": 4, "a\"q": 5
  })");
  EXPECT_EQ(write_json(value), R"({"B":4,"Z":3,"_":2,"a":{"x":[],"y":{}},"a\"q":5,)"
                               R"("b":[1,2.0,null,true,false,"x"],"é":1})");
}

// Appending adds no separator of its own, so a caller writing one value per line puts in the line
// breaks.
TEST(JsonWriter, AppendKeepsWhatIsAlreadyInTheBuffer) {
  std::string lines = "[0]\n";
  append_json(lines, Json{{"n", 1.0}});
  lines += '\n';
  append_json(lines, Json::array({"two"}));
  EXPECT_EQ(lines, "[0]\n{\"n\":1.0}\n[\"two\"]");
}

// The layout follows the rules for doubles: 1.0f keeps its ".0" and 1e-7f takes the exponent form.
// Only the choice of digits depends on the narrower type.
TEST(JsonNumbers, Float32UsesTheShortestDigitsOfItsOwnType) {
  const std::pair<float, std::string_view> cases[] = {
      {0.7f, "0.7"}, {1.0f, "1.0"}, {-2.5f, "-2.5"}, {1e-7f, "1e-7"}, {16777216.0f, "16777216.0"}, {0.1f, "0.1"}};
  for (const auto& [value, text] : cases) {
    std::string out;
    append_json_float32(out, value);
    EXPECT_EQ(out, text);
  }
  // Widened to double, the same value needs all its digits.
  EXPECT_EQ(write_json(Json(0.7f)), "0.699999988079071");
}

// Empty arrays and objects stay on one line and no line break follows the last bracket. The line
// break inside the string is escaped, so it does not disturb the layout.
TEST(JsonWriter, IndentedOneMemberPerLineTwoBlanksPerLevel) {
  const Json value = Json::parse(R"({"b": [1, {"c": "x\ny"}], "a": {}, "d": [], "e": 2.0})");
  EXPECT_EQ(write_json_indented(value),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": \"x\\ny\"\n    }\n  ],\n"
            "  \"d\": [],\n  \"e\": 2.0\n}");
  EXPECT_EQ(write_json_indented(Json("text")), "\"text\"");
}

// JSON has no type for raw bytes, so the writer throws instead of inventing a form, even when the
// value sits inside an object.
TEST(JsonWriter, RefusesBinaryValues) {
  const Json value = {{"blob", Json::binary({1, 2, 3})}};
  EXPECT_THROW(write_json(value), std::invalid_argument);
}

// A type with a fields() method is enough for both write_json and to_json_value. The names are out
// of order on purpose, and one needs escaping.
struct Sample {
  RecordFields fields() const { return {{"zeta", 1}, {"alpha", nullptr}, {"mid", 2.0}, {"Quote\"d", "x\ny"}}; }
};

TEST(JsonRecord, WrittenInFieldOrderAlone) {
  EXPECT_EQ(write_json(Sample{}), R"({"zeta":1,"alpha":null,"mid":2.0,"Quote\"d":"x\ny"})");
}

// Turning a record into a tree value gives up its field order: the nested keys are sorted like
// those of any object, "Quote\"d" first because uppercase bytes are lower.
TEST(JsonRecord, NestedInAnObjectKeysAscend) {
  const Json outer = {{"record", to_json_value(Sample{})}, {"count", 1}};
  EXPECT_EQ(write_json(outer), R"({"count":1,"record":{"Quote\"d":"x\ny","alpha":null,"mid":2.0,"zeta":1}})");
}

// A field without a value is still written, whether it holds nullptr or a default Json, so readers
// find the same keys in each record.
TEST(JsonRecord, AbsentFieldsStayAsNull) {
  const RecordFields fields = {{"first", nullptr}, {"second", Json()}};
  EXPECT_EQ(write_record(fields), R"({"first":null,"second":null})");
  EXPECT_EQ(write_json(record_to_json(fields)), R"({"first":null,"second":null})");
}

// JsonText is already JSON, so it is inserted without being quoted or escaped again, and an empty
// optional becomes null. Converting the record to a tree has to yield the values themselves, not a
// string holding their text.
TEST(JsonRecord, WrittenValuesGoOutAsTheyStand) {
  const std::optional<JsonText> written(JsonText(R"({"a":[1.5,"x"]})")), absent;
  const RecordFields fields = {{"data", written}, {"none", absent}};
  EXPECT_EQ(write_record(fields), R"({"data":{"a":[1.5,"x"]},"none":null})");
  EXPECT_EQ(record_to_json(fields), (Json{{"data", {{"a", {1.5, "x"}}}}, {"none", nullptr}}));
}

TEST(JsonObjectWriter, WritesLikeTheTreeWriterAndKeepsKeysAscending) {
  std::string out;
  ArrayWriter list(out);
  // next() prepares the list for one more element and gives the buffer to write it into, so one
  // object is closed before the next is begun. The keys are passed in ascending order, as this
  // writer cannot sort what it has already written.
  ObjectWriter(list.next()).boolean("b", false).number("n", 2.0).string("s", "q\"\n").written("w", "[1]").close();
  ObjectWriter(list.next()).close();
  list.close();
  // The tree is given its keys in another order and sorts them itself, so equal text shows that
  // both writers agree on order, commas and escapes.
  EXPECT_EQ(out, write_json(Json::array({{{"s", "q\"\n"}, {"w", {1}}, {"n", 2.0}, {"b", false}}, Json::object()})));

  std::string unordered;
  ObjectWriter writer(unordered);
  writer.number("b", 1);
  // A smaller key is refused, and so is a repeated one. The second check also shows that the
  // refused "a" did not replace "b" as the last key.
  EXPECT_THROW(writer.number("a", 1), std::logic_error);
  EXPECT_THROW(writer.number("b", 1), std::logic_error);
}

// Nested `depth` levels deep, alternating arrays and objects.
std::string nested(std::size_t depth) {
  // Closing brackets are inserted at the front so that they mirror the openings. A depth of 3
  // gives [{"k":[1]}] and a depth of 0 just 1.
  std::string open;
  std::string close;
  for (std::size_t level = 0; level < depth; ++level) {
    open += level % 2 == 0 ? "[" : "{\"k\":";
    close.insert(0, level % 2 == 0 ? "]" : "}");
  }
  return open + "1" + close;
}

TEST(JsonReading, RefusesNestingDeeperThanTheLimitAsAParseError) {
  EXPECT_EQ(write_json(read_json(nested(kMaxJsonDepth))), nested(kMaxJsonDepth));
  // One level too many and tens of thousands have to fail at the same byte, so the refusal does
  // not depend on how much follows.
  for (const std::string& text : {nested(kMaxJsonDepth + 1), nested(50000)}) {
    try {
      read_json(text);
      ADD_FAILURE() << "read " << text.size() << " bytes nested too deep";
    } catch (const Json::parse_error& error) {
      // At the first opening past the limit: half the levels are "[", half "{\"k\":".
      EXPECT_EQ(error.byte, 3 * kMaxJsonDepth + 1);
      EXPECT_NE(std::string(error.what()).find("nested deeper than 512 levels"), std::string::npos) << error.what();
    }
  }
}

TEST(JsonReading, BracketsInsideTextsAreNoNesting) {
  // The text holds 1024 opening brackets, then an escaped quote that does not end it, one more
  // brace, and an escaped backslash, after which the quote does end it.
  const std::string deep_text = "\"" + std::string(2 * kMaxJsonDepth, '[') + "\\\"{\\\\\"";
  // The outer array is one level and the nested part fills the rest up to the limit, so a single
  // bracket counted from inside the text would get this refused.
  const std::string text = "[" + deep_text + "," + nested(kMaxJsonDepth - 1) + "]";
  EXPECT_EQ(write_json(read_json(text)), text);
  // One level over the limit, behind a text that is just an escaped quote. Taking that quote for
  // the end of the text would throw off what counts as nesting after it.
  EXPECT_THROW(read_json("[\"\\\"\"," + nested(kMaxJsonDepth) + "]"), Json::parse_error);
  // An ordinary syntax error arrives as the same exception type, so callers need only one handler
  // for both.
  EXPECT_THROW(read_json("[1,]"), Json::parse_error);
}

}  // namespace
}  // namespace morvane::core
