#pragma once
// Result records that the commands answer with and that no lower module
// defines. Header-only on purpose: the report modules that fill
// ReportResponse and ReportDataResponse need no link to the command layer.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "database/sqlite/sync_status.hpp"
#include "seam/result.hpp"

namespace morvane::app {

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

// One row of the local table sync_status; the store defines it.
using SyncStatus = database::SyncStatus;

}  // namespace morvane::app
