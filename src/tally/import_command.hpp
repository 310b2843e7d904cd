#pragma once
// The table import command: every configured table from Tally into the
// local store for one client and firm.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "seam/request.hpp"
#include "seam/services.hpp"

namespace morvane::tally {

struct ImportRequest {
  std::string client_id;
  std::optional<std::string> company_name;
  std::string firm_id;
  // Every table from its first AlterID, replacing all of the pair's rows: the
  // objects deleted in Tally leave the local copy and, at the next sync, the
  // analytics copy. The report run reads the same record and has no use for it.
  bool full_import = false;
};

}  // namespace morvane::tally

template <>
struct morvane::seam::RequestShape<morvane::tally::ImportRequest> {
  static constexpr std::string_view name = "ImportRequest";
  static constexpr std::array<RequestField<tally::ImportRequest>, 4> fields{{
      {"client_id", &tally::ImportRequest::client_id},
      {"company_name", &tally::ImportRequest::company_name},
      {"firm_id", &tally::ImportRequest::firm_id},
      {"full_import", &tally::ImportRequest::full_import},
  }};
};

namespace morvane::tally {

extern const std::string kAlterIdRequestTemplate;

// The highest AlterIDs (master, transaction) in Tally's answer to the AlterID
// request: the comma-delimited values the request asks for, or the XML form's
// FldAlterMaster and FldAlterTransaction; a value that is missing or not a
// whole number reads as 0. Throws core::Error on an empty answer.
std::pair<std::int64_t, std::int64_t> read_alter_ids(std::string_view answer);

// Tally's current highest AlterIDs (master, transaction) of the company.
core::Task<std::pair<std::int64_t, std::int64_t>> get_tally_alter_ids(std::string server, std::uint16_t port,
                                                                      std::string company_name,
                                                                      const core::Timing& timing);

// How an import of one company starts, the table import and the report run
// alike: the two opening lines, the status probe and the company check.
struct ImportStart {
  // Tally's name of the company: the rest of the import goes by it.
  std::string company;
  // Set when the import ends here: {"message", "success": false}.
  std::optional<core::Json> early_answer;
};

// Only a status probe that cannot run throws (core::Error).
core::Task<ImportStart> start_import(const seam::Services& services, ImportRequest request);

// The command's answer: a JSON object (success or an expected failure). Only
// a status probe that cannot run throws (core::Error).
core::Task<core::Json> import_tally_data(const seam::Services& services, ImportRequest request);

}  // namespace morvane::tally
