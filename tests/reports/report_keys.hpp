#pragma once
// A report's written keys read back as one object, for comparing with the
// values a test expects.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "reports/pipeline.hpp"

namespace morvane::reports {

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
