#pragma once
// What the parser tests share: answers written line by line, a parser's
// error text, and a report's written keys read back as one object for
// comparing with the values a test expects.

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "reports/pipeline.hpp"

namespace morvane::reports {

// The lines, each ended by a line feed.
inline std::string lines(std::initializer_list<std::string_view> list) {
  std::string text;
  for (const auto line : list) text.append(line).append("\n");
  return text;
}

// The text of the core::Error that `parse` throws on `answer`, or "no error".
template <class Parse>
std::string error_of(Parse parse, std::string_view answer) {
  try {
    parse(answer);
  } catch (const core::Error& error) {
    return error.what();
  }
  return "no error";
}

// Each written value must be the writer's own text (compact, keys ascending)
// of what it reads back as.
inline core::Json as_json(const ReportKeys& keys) {
  core::Json object = core::Json::object();
  for (const auto& [key, written] : keys.written) {
    object[key] = core::Json::parse(written);
    EXPECT_EQ(core::write_json(object[key]), written) << key;
  }
  return object;
}

}  // namespace morvane::reports
