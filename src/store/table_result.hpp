#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace morvane::store {

// The outcome of writing one table, by an import or an upload.
struct TableResult {
  std::string table;
  bool success = false;
  std::uint64_t count = 0;
  std::optional<std::string> error;

  core::RecordFields fields() const {
    return {{"table", table},
            {"success", success},
            {"count", count},
            {"error", error ? core::Json(*error) : core::Json(nullptr)}};
  }
};

}  // namespace morvane::store
