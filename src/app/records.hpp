#pragma once
// Result records that the commands answer with and that no lower module
// defines. Header-only on purpose: the report modules that fill
// ReportResponse and ReportDataResponse need no link to the command layer.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "database/sqlite/sync_status.hpp"

namespace morvane::app {

// A none is written as null, never left out.
template <class T>
core::Json nullable(const std::optional<T>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

// The answer of every report extraction.
struct ReportResponse {
  bool success = false;
  std::string message;
  std::optional<core::JsonText> data;
  std::optional<std::string> error;

  core::RecordFields fields() const {
    return {{"success", success}, {"message", message}, {"data", data}, {"error", nullable(error)}};
  }
};

// The answer of every report read-back.
struct ReportDataResponse {
  bool success = false;
  std::string message;
  std::optional<core::Json> data;

  core::RecordFields fields() const { return {{"success", success}, {"message", message}, {"data", nullable(data)}}; }
};

// One row of the local table sync_status; the store defines it.
using SyncStatus = database::SyncStatus;

}  // namespace morvane::app
