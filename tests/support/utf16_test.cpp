#include "support/utf16.hpp"

#include <string>

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using namespace std::string_literals;

TEST(Utf16Reference, BrokenUtf16BecomesReplacementCharacters) {
  // U+FFFD as UTF-8.
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"A\0B"s, "A" + bad},
      {"\x3D\xD8", bad},
      {"\x00\xDE"s, bad},
      {"\x3D\xD8"
       "A\0"s,
       bad + "A"},
      {"\x00\xDE\x3D\xD8"s, bad + bad},
      {"\x3D\xD8\x00"s, bad + bad},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(utf16le_to_utf8(input), expected);
  }
}

}  // namespace
}  // namespace morvane::test
