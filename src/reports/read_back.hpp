#pragma once
// Reading a stored report back from the analytics server: the data object of
// the client's and firm's row with the greatest sync_version. Every report
// read-back is this one operation on its own table with its own texts.

#include <string>
#include <string_view>
#include <vector>

#include "analytics/client.hpp"
#include "core/runtime.hpp"
#include "reports/records.hpp"

namespace morvane::reports {

// What one read-back is particular in.
struct ReadBack {
  // The analytics table, in the database morvane_tally.
  std::string table;
  // Names the report in "Fetching {} data for client_id: {}, firm_id: {}".
  std::string subject;
  // The answer when nothing is stored for the client and firm.
  std::string not_found_message;
  // The answer's message when the data object is read.
  std::string found_message;
};

// SELECT argMax(data, sync_version) ... GROUP BY client_id, firm_id FORMAT
// JSONEachRow, the table written as a quoted identifier and the identifiers
// as string literals.
std::string read_back_query(std::string_view table, std::string_view client_id, std::string_view firm_id);

// The answer for the query's rows (the client and firm's row, or none).
ReportDataResponse read_back_answer(const ReadBack& report, const std::vector<core::Json>& rows);

// Never fails: every outcome, the server's failures included, is an answer.
core::Task<ReportDataResponse> read_back(const analytics::Context& context, ReadBack report, std::string client_id,
                                         std::string firm_id);

}  // namespace morvane::reports
