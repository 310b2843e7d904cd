#pragma once
// The table import command: every configured table from Tally into the
// local store for one client and firm.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace morvane::tally {

struct ImportRequest {
  std::string client_id;
  std::optional<std::string> company_name;
  std::string firm_id;
};

extern const std::string kAlterIdRequestTemplate;

// Tally's current highest AlterIDs (master, transaction) of the company.
core::Task<std::pair<std::int64_t, std::int64_t>> get_tally_alter_ids(std::string server, std::uint16_t port,
                                                                      std::string company_name);

// The command's answer: a JSON object (success or an expected failure). Only
// a status probe that cannot run throws (core::Error).
core::Task<core::Json> import_tally_data(ImportRequest request);

}  // namespace morvane::tally
