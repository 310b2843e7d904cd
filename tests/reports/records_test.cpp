/*
 * Checks the exact JSON text that the response and status records are written as. The writer runs
 * while the case list is being built, and the loop at the end only compares strings. Comparing
 * parsed objects instead would hide the order of the keys.
 */
#include "reports/records.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/query.hpp"
#include "store/sync_status.hpp"
#include "tally/transport.hpp"

namespace morvane::reports {
namespace {

using core::Json;

struct WriteCase {
  std::string written;
  std::string expected;
};

// Records are written in field order with every key present; values held
// inside them, and records placed in objects, keep ascending keys.
TEST(ResultRecord, WrittenInFieldOrderWithNulls) {
  // Used for both the input and the expected text, so the two cannot drift apart.
  const std::string not_running = "Tally is not running or not responding. Please start Tally and try again.";
  // Keys are given out of order here but expected sorted, accounts before total_debit and count
  // before name. The double stays 1500.0 and the integer 1500.
  const Json report = {{"total_debit", 1500.0}, {"accounts", Json::array({{{"name", "Cash"}, {"count", 1500}}})}};
  // Written twice below: directly, starting with table_name, and inside a Json object, starting
  // with client_id. The three empty fields must appear as null both times.
  const store::SyncStatus row{.table_name = "mst_ledger",
                              .client_id = "c1",
                              .firm_id = "f1",
                              .last_sync_timestamp = std::nullopt,
                              .sync_status = "pending",
                              .records_count = std::nullopt,
                              .error_message = std::nullopt};

  // An absent value becomes null, while an empty array stays []. JsonText is inserted as JSON and
  // not quoted again as a string.
  const std::vector<WriteCase> cases = {
      {core::write_json(ReportResponse{false, not_running, std::nullopt, "Tally is not running"}),
       R"({"success":false,"message":")" + not_running + R"(","data":null,"error":"Tally is not running"})"},
      {core::write_json(ReportResponse{true, "ok", core::JsonText(core::write_json(report)), std::nullopt}),
       R"({"success":true,"message":"ok","data":{"accounts":[{"count":1500,"name":"Cash"}],"total_debit":1500.0},"error":null})"},
      {core::write_json(ReportDataResponse{true, "No trial balance data found", std::nullopt}),
       R"({"success":true,"message":"No trial balance data found","data":null})"},
      {core::write_json(ReportDataResponse{false, "line\nbreak \"quoted\" Bhārat", Json::array()}),
       R"({"success":false,"message":"line\nbreak \"quoted\" Bhārat","data":[]})"},
      {core::write_json(analytics::QueryResponse{"name\tvalue\nx\t1\n", 200}),
       R"({"text":"name\tvalue\nx\t1\n","status":200})"},
      {core::write_json(tally::TallyStatus{true, "TallyPrime Server is Running"}),
       R"({"success":true,"message":"TallyPrime Server is Running"})"},
      {core::write_json(row),
       R"({"table_name":"mst_ledger","client_id":"c1","firm_id":"f1","last_sync_timestamp":null,"sync_status":"pending","records_count":null,"error_message":null})"},
      {core::write_json(Json{{"tables", Json::array({core::to_json_value(row)})}}),
       R"({"tables":[{"client_id":"c1","error_message":null,"firm_id":"f1","last_sync_timestamp":null,"records_count":null,"sync_status":"pending","table_name":"mst_ledger"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace morvane::reports
