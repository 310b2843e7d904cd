#pragma once
// Result records that the commands answer with and that no lower module
// defines. Header-only on purpose: the report modules that fill
// ReportResponse and ReportDataResponse need no link to the command layer.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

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
  std::optional<core::Json> data;
  std::optional<std::string> error;

  core::RecordFields fields() const {
    return {{"success", success}, {"message", message}, {"data", nullable(data)}, {"error", nullable(error)}};
  }
};

// The answer of every report read-back.
struct ReportDataResponse {
  bool success = false;
  std::string message;
  std::optional<core::Json> data;

  core::RecordFields fields() const { return {{"success", success}, {"message", message}, {"data", nullable(data)}}; }
};

// One row of the local table sync_status.
struct SyncStatus {
  std::string table_name;
  std::string client_id;
  std::string firm_id;
  std::optional<std::string> last_sync_timestamp;
  std::string sync_status;
  std::optional<std::int64_t> records_count;
  std::optional<std::string> error_message;

  core::RecordFields fields() const {
    return {{"table_name", table_name},
            {"client_id", client_id},
            {"firm_id", firm_id},
            {"last_sync_timestamp", nullable(last_sync_timestamp)},
            {"sync_status", sync_status},
            {"records_count", nullable(records_count)},
            {"error_message", nullable(error_message)}};
  }
};

}  // namespace morvane::app
