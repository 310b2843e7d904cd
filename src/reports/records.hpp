#pragma once
// The answers of the report commands: every extraction's and every
// read-back's.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "seam/result.hpp"

namespace morvane::reports {

// The answer of every report extraction.
struct ReportResponse {
  bool success = false;
  std::string message;
  std::optional<core::JsonText> data;
  std::optional<std::string> error;

  static constexpr auto shape() {
    return seam::result_shape("ReportResponse", seam::field("success", &ReportResponse::success),
                              seam::field("message", &ReportResponse::message),
                              seam::field("data", &ReportResponse::data), seam::field("error", &ReportResponse::error));
  }
  core::RecordFields fields() const { return seam::result_fields(*this); }
};

// The answer of every report read-back.
struct ReportDataResponse {
  bool success = false;
  std::string message;
  std::optional<core::Json> data;

  static constexpr auto shape() {
    return seam::result_shape("ReportDataResponse", seam::field("success", &ReportDataResponse::success),
                              seam::field("message", &ReportDataResponse::message),
                              seam::field("data", &ReportDataResponse::data));
  }
  core::RecordFields fields() const { return seam::result_fields(*this); }
};

}  // namespace morvane::reports
