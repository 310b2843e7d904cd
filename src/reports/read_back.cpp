/*
 * Fetches one stored report from ClickHouse and answers with its JSON object or with a message
 * saying why there is none. read_back checks the size setting and the server before it sends the
 * text of read_back_query, then leaves the rows to read_back_answer. Failures come back as answers
 * with success false, so a caller tests that field instead of catching.
 */
#include "reports/read_back.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"

namespace morvane::reports {
namespace {

constexpr std::string_view kMaxBytesSetting = "MORVANE_READ_BACK_MAX_BYTES";

ReportDataResponse failed(std::string message) { return {false, std::move(message), std::nullopt}; }

}  // namespace

// argMax takes data from the row with the greatest sync_version, so older versions of the same
// record may remain in the table: versions 3 and 7 give the data of 7.
std::string read_back_query(std::string_view table, std::string_view client_id, std::string_view firm_id) {
  return fmt::format(
      "SELECT\n"
      "    argMax(data, sync_version) as json_data\n"
      "FROM\n"
      "    {}.{}\n"
      "WHERE\n"
      "    client_id = {} AND firm_id = {}\n"
      "GROUP BY\n"
      "    client_id, firm_id\n"
      "FORMAT JSONEachRow",
      analytics::kDatabase, analytics::quote_clickhouse_identifier(table),
      analytics::quote_clickhouse_string(client_id), analytics::quote_clickhouse_string(firm_id));
}

ReportDataResponse read_back_answer(const ReadBack& report, const std::vector<core::Json>& rows) {
  // Nothing stored is a success without data, which sets it apart from a failed query.
  if (rows.empty()) return ReportDataResponse{true, report.not_found_message, std::nullopt};

  // Grouped by client and firm, the answer has at most one row.
  const core::Json& row = rows.front();
  if (!row.is_object() || !row.contains("json_data")) return failed("Unexpected data format in response");
  const core::Json& stored = row["json_data"];
  // A json_data that is no string, null included, reads as an empty object and still counts as
  // found.
  const std::string text = stored.is_string() ? stored.get<std::string>() : "{}";
  try {
    return ReportDataResponse{true, report.found_message, core::read_json(text)};
  } catch (const core::Json::exception& error) {  // a syntax error, or a number such as 1e999
    // The reader's description quotes the token it stopped in.
    const std::string reason = core::cut_peer_text(error.what());
    core::out::print("Failed to parse JSON data: {}", reason);
    return failed(fmt::format("Failed to parse JSON data: {}", reason));
  }
}

// The report and both identifiers are taken by value, so they live in the coroutine across its
// awaits; context is a reference and must outlive the task.
core::Task<ReportDataResponse> read_back(const analytics::Context& context, ReadBack report, std::string client_id,
                                         std::string firm_id) {
  core::out::print("Fetching {} data for client_id: {}, firm_id: {}", report.subject, client_id, firm_id);
  const auto max_bytes = analytics::read_settings(context.settings).read_back_max_bytes;
  if (!max_bytes) co_return failed(fmt::format("{} must be a whole number of bytes, 1 or more", kMaxBytesSetting));
  if (!co_await analytics::clickhouse_is_available(context)) {
    co_return failed("ClickHouse database is not available");
  }
  // core::outcome turns a thrown failure into a value, which is tested below.
  auto query = core::outcome(analytics::execute_clickhouse_query(
      context, read_back_query(report.table, client_id, firm_id), {*max_bytes, kMaxBytesSetting}));
  const auto rows = co_await std::move(query);
  if (!rows) {
    core::out::print("ClickHouse query error: {}", rows.error().text());
    co_return failed(fmt::format("Failed to query ClickHouse: {}", rows.error().text()));
  }
  co_return read_back_answer(report, *rows);
}

}  // namespace morvane::reports
