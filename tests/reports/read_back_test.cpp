/*
 * Drives the read-back commands through the command environment and compares their JSON answers,
 * and in several tests their printed lines, with fixed expectations. A table of commands feeds the
 * cases that hold for every command, while single tests cover quoting, failures and odd stored
 * values. Both fixtures inherit one upload helper, which writes rows through the analytics upload
 * code. One fixture talks to a real engine and the other to a scripted server whose faults must be
 * queued just before the call they are meant for, because they apply to the next requests in
 * order.
 */
#include "reports/read_back.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/analytics_standin.hpp"
#include "analytics/tables.hpp"
#include "analytics/upload.hpp"
#include "app/command_call.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "support/clickhouse_engine.hpp"

namespace morvane::reports {
namespace {

using namespace std::chrono_literals;
using core::Json;
using morvane::test::CommandEnvironment;
using morvane::test::resolves;
using standins::AnalyticsStandin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The read-back commands and what tells them apart.
struct Command {
  // Not unique: get_report_data and get_bills_data each have two rows, so a trace showing only
  // this name does not tell those rows apart.
  std::string name;
  Json names;  // the arguments beside the identifiers
  std::string table;
  std::string first_line;  // for client c1, firm f1
  // Comes with success true and null data, since finding no row is not a failure.
  std::string not_found;
  std::string found;
};

// Each row has a table of its own, so the loops below can run through all rows without a reset and
// no row reads what another uploaded.
const std::vector<Command> kCommands = {
    {"get_trial_balance_data", Json::object(), "tally_trial_balance",
     "Fetching trial balance data for client_id: c1, firm_id: f1", "No trial balance data found",
     "Trial balance data retrieved successfully"},
    {"get_profit_loss_data", Json::object(), "tally_profit_loss",
     "Fetching profit and loss data for client_id: c1, firm_id: f1", "No profit and loss data found",
     "Profit and loss data retrieved successfully"},
    {"get_ratio_analysis_data", Json::object(), "tally_ratio_analysis",
     "Fetching ratio analysis data for client_id: c1, firm_id: f1", "No ratio analysis data found",
     "Ratio analysis data retrieved successfully"},
    {"get_report_data",
     {{"reportType", "Sales Register"}},
     "tally_sales_register",
     "Fetching Sales Register data for client_id: c1, firm_id: f1",
     "No Sales Register data found",
     "Sales Register data retrieved successfully"},
    // Another case reads the same table; the messages keep the name as written.
    {"get_report_data",
     {{"reportType", "cASH fLOW"}},
     "tally_cash_flow",
     "Fetching cASH fLOW data for client_id: c1, firm_id: f1",
     "No cASH fLOW data found",
     "cASH fLOW data retrieved successfully"},
    {"get_bills_data",
     {{"billType", "Overdue Payables"}},
     "tally_overdue_payables",
     "Fetching Overdue Payables data for client_id: c1, firm_id: f1",
     "No Overdue Payables data found",
     "Overdue Payables data retrieved successfully"},
    // Full Unicode lower-casing, and only the space becomes "_".
    {"get_bills_data",
     {{"billType", "ÄLTERE Bills\tDue"}},
     "tally_ältere_bills\tdue",
     "Fetching ÄLTERE Bills\tDue data for client_id: c1, firm_id: f1",
     "No ÄLTERE Bills\tDue data found",
     "ÄLTERE Bills\tDue data retrieved successfully"},
};

// Takes names by value, so adding the two identifiers leaves the shared kCommands row unchanged.
Json ids(const std::string& client_id, const std::string& firm_id, Json names = Json::object()) {
  names["clientId"] = client_id;
  names["firmId"] = firm_id;
  return names;
}

// The answer as the page receives it.
std::string answer(bool success, const std::string& message, std::optional<Json> data = std::nullopt) {
  // Goes through the record writer, so the comparison covers the exact text: key order, and
  // "data":null when no data is given.
  return core::write_json(reports::ReportDataResponse{success, message, std::move(data)});
}

class ReadBack : public ::testing::Test {
 protected:
  // Uploads one report row as an extraction does, its version `second`
  // seconds after a fixed hour.
  void upload(const std::string& table, const std::string& client_id, const std::string& firm_id, const Json& data,
              int second) {
    // sys_days counts in UTC, so second 1 gives 10:00:01 UTC on that day. A larger number makes a
    // newer version, whatever the order of the uploads.
    const core::TimePoint version =
        std::chrono::sys_days(std::chrono::year(2025) / 5 / 23) + 10h + std::chrono::seconds(second);
    analytics::Context context{environment.services().settings, environment.services().timing,
                               [version] { return version; }};
    // Every column is text, including data, which holds a whole JSON document as a string.
    Json definition = {{"fields", Json::array()}};
    for (const char* field : {"client_id", "firm_id", "guid", "extraction_timestamp", "company_name", "data"}) {
      definition["fields"].push_back({{"name", field}, {"type", "text"}});
    }
    // Runs on each upload, so it also meets a table that an earlier upload in the same test
    // created.
    environment.runtime().run(analytics::ensure_clickhouse_table(context, table, definition));
    // Uploads for one client and firm share the guid, such as c1_f1, and the extraction timestamp
    // is the same for all. Only the version can therefore tell which of them is the latest.
    const Json row = {{"client_id", client_id},
                      {"firm_id", firm_id},
                      {"guid", client_id + "_" + firm_id},
                      {"extraction_timestamp", "2025-05-23 10:00:00"},
                      {"company_name", "Demo"},
                      {"data", core::write_json(data)}};
    environment.runtime().run(analytics::upload_batches(context, table, {row}, client_id, firm_id));
  }

  // Lives in the base class, so it is already constructed when a derived constructor fills in its
  // settings.
  CommandEnvironment environment;
};

// The read-backs against the real ClickHouse engine.
class ReadBackCommand : public ReadBack {
 protected:
  ReadBackCommand() {
    // The engine is shared, so rows left for c1 and f1 by another test could otherwise show up in
    // this one's answers.
    test::ClickHouseEngine::shared().reset();
    test::set_engine_settings(environment);
  }
};

// The read-backs against the scripted stand-in, for the answers only a
// scripted peer gives (refusals, error statuses, bodies no server sends).
class ScriptedReadBack : public ReadBack {
 protected:
  ScriptedReadBack() {
    analytics.create_database("morvane_tally");
    environment.set("CLICKHOUSE_URL", analytics.url());
    environment.set("CLICKHOUSE_USERNAME", "morvane");
    environment.set("CLICKHOUSE_PASSWORD", "s3cret");
  }

  // Must hold the same user and password as the constructor puts into the environment. As a member
  // it is built before the constructor body, which is why url() can be read there.
  AnalyticsStandin analytics{"morvane", "s3cret"};
};

TEST(ReadBackQuery, QuotesTheTableAsAnIdentifierAndTheIdentifiersAsLiterals) {
  // argMax picks the data of the row with the highest sync_version. The GROUP BY matters when
  // nothing matches: an aggregate without it would still return one row holding a default value,
  // while with it the result is empty.
  EXPECT_EQ(read_back_query("tally_trial_balance", "c1", "f1"),
            "SELECT\n    argMax(data, sync_version) as json_data\nFROM\n    morvane_tally.`tally_trial_balance`\n"
            "WHERE\n    client_id = 'c1' AND firm_id = 'f1'\nGROUP BY\n    client_id, firm_id\nFORMAT JSONEachRow");
  EXPECT_THAT(read_back_query("tally_a`b\\", "it's\\", "x' OR 1 = 1 --"),
              HasSubstr("morvane_tally.`tally_a\\`b\\\\`\nWHERE\n    client_id = 'it\\'s\\\\' AND "
                        "firm_id = 'x\\' OR 1 = 1 --'\n"));
}

TEST_F(ReadBackCommand, AnswersTheLatestUploadOfExactlyThatClientAndFirm) {
  for (const auto& command : kCommands) {
    SCOPED_TRACE(command.name);
    // The later extraction reaches the server first: the version decides, not the order.
    upload(command.table, "c1", "f1", {{"v", "new"}, {"amount", 1500.0}}, 1);
    // Arrives last but carries the older version 0, so an answer taken by arrival order would be
    // "old".
    upload(command.table, "c1", "f1", {{"v", "old"}}, 0);
    // Has the highest version of the three, so it would win if the query did not filter by firm.
    upload(command.table, "c1", "f2", {{"v", "other firm"}}, 2);

    core::out::Capture capture;
    // Json keeps its keys ascending, so amount comes before v although the upload names v first.
    // The amount must also come back as 1500.0, not as 1500.
    EXPECT_EQ(environment.call(command.name, ids("c1", "f1", command.names)),
              resolves(answer(true, command.found, Json{{"amount", 1500.0}, {"v", "new"}})));
    EXPECT_THAT(capture.out_lines(), ElementsAre(command.first_line));
  }
}

TEST_F(ReadBackCommand, IdentifiersWithQuotesAndBackslashesMatchOnlyThemselves) {
  const std::string table = "tally_trial_balance";
  // The four clients differ only in quotes and backslashes, so a character lost or added in
  // escaping would make one of them read another's row or none.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"o'k\\", "quote and backslash"}, {"o'k", "quote"}, {"o\\'k", "backslash before the quote"}, {"ok", "plain"}};
  // All rows are stored before the first read, so that a wrong match has other rows to hit.
  for (const auto& [client, v] : stored) upload(table, client, "f'1", {{"v", v}}, 0);

  for (const auto& [client, v] : stored) {
    SCOPED_TRACE(client);
    EXPECT_EQ(environment.call("get_trial_balance_data", ids(client, "f'1")),
              resolves(answer(true, "Trial balance data retrieved successfully", Json{{"v", v}})));
  }
  // Text that would end the literal early stays inside it.
  EXPECT_EQ(environment.call("get_trial_balance_data", ids("x' OR client_id != '", "f'1")),
            resolves(answer(true, "No trial balance data found")));
}

TEST_F(ReadBackCommand, NoStoredRowIsASuccessWithoutData) {
  for (const auto& command : kCommands) {
    SCOPED_TRACE(command.name);
    // Another client's row makes the table exist. Without it the server would report an unknown
    // table, which is a failure and not an empty result.
    upload(command.table, "c2", "f1", {{"v", "someone else's"}}, 0);
    EXPECT_EQ(environment.call(command.name, ids("c1", "f1", command.names)),
              resolves(answer(true, command.not_found)));
  }
}

TEST_F(ScriptedReadBack, ALineThatIsNotJsonIsLeftOut) {
  // It is the only row.
  analytics.pass_next(1);
  // The one passed request is the availability probe, so this body takes the place of the query's
  // result.
  analytics.fail_next(1, AnalyticsStandin::Fault::http_error(200, "not json\n"));
  core::out::Capture capture;
  EXPECT_EQ(environment.call("get_profit_loss_data", ids("c1", "f1")),
            resolves(answer(true, "No profit and loss data found")));
  EXPECT_THAT(capture.error_lines(),
              ElementsAre(StartsWith("Error parsing JSON line: "), "Problematic line: not json"));
}

TEST_F(ScriptedReadBack, FailuresAreAnswersWithoutData) {
  // Must come before any fault is queued, or the upload's own requests would use it up. It also
  // creates the one table that the cases below rely on.
  upload("tally_trial_balance", "c1", "f1", {{"v", 1}}, 0);
  struct Case {
    std::string what;
    std::string command;
    // Called right before the command, so each case queues faults for its own requests only.
    std::function<void()> script;
    std::string message;
    std::vector<std::string> printed;  // after the first line
  };
  // The number of passed requests decides which step fails: with none the fault hits the probe,
  // with one it hits the query. A refused connection thus gives two different messages, depending
  // on the step.
  const std::vector<Case> cases = {
      {"server down",
       "get_trial_balance_data",
       [&] { analytics.fail_next(1, AnalyticsStandin::Fault::refused()); },
       "ClickHouse database is not available",
       {}},
      {"probe answered 401",
       "get_trial_balance_data",
       [&] { analytics.fail_next(1, AnalyticsStandin::Fault::http_error(401, "")); },
       "ClickHouse database is not available",
       {}},
      // Only the trial balance's table exists.
      {"no such table",
       "get_profit_loss_data",
       [] {},
       "Failed to query ClickHouse: ClickHouse query failed: Code: 60.",
       {"ClickHouse query error: ClickHouse query failed: Code: 60."}},
      {"error status",
       "get_trial_balance_data",
       [&] {
         analytics.pass_next(1);
         analytics.fail_next(1, AnalyticsStandin::Fault::http_error(500, "overloaded"));
       },
       "Failed to query ClickHouse: ClickHouse query failed: overloaded",
       {"ClickHouse query error: ClickHouse query failed: overloaded"}},
      {"query refused",
       "get_trial_balance_data",
       [&] {
         analytics.pass_next(1);
         analytics.fail_next(1, AnalyticsStandin::Fault::refused());
       },
       "Failed to query ClickHouse: Failed to execute ClickHouse query: ",
       {"ClickHouse query error: Failed to execute ClickHouse query: "}},
      {"row without json_data",
       "get_trial_balance_data",
       [&] {
         analytics.pass_next(1);
         // Valid JSON, but its key is data and not json_data, so it gets past the line parser and
         // fails on its shape.
         analytics.fail_next(1, AnalyticsStandin::Fault::http_error(200, "{\"data\":\"{}\"}\n"));
       },
       "Unexpected data format in response",
       {}},
      {"row that is no object",
       "get_trial_balance_data",
       [&] {
         analytics.pass_next(1);
         // The array contains the text json_data, yet only an object can have it as a key.
         analytics.fail_next(1, AnalyticsStandin::Fault::http_error(200, "[\"json_data\"]\n"));
       },
       "Unexpected data format in response",
       {}},
      {"stored text that is not JSON",
       "get_trial_balance_data",
       [&] {
         analytics.pass_next(1);
         // The line itself is valid JSON; the string inside it, {"v":, is cut short. A broken line
         // is skipped, whereas broken stored text fails the whole command.
         analytics.fail_next(1, AnalyticsStandin::Fault::http_error(200, "{\"json_data\":\"{\\\"v\\\":\"}\n"));
       },
       "Failed to parse JSON data: ",
       {"Failed to parse JSON data: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    core::out::Capture capture;
    const auto outcome = environment.call(c.command, ids("c1", "f1"));
    // These failures still resolve the call; the page learns of them from success being false.
    ASSERT_TRUE(outcome.resolved) << outcome.text;
    const Json response = Json::parse(outcome.text);
    EXPECT_EQ(response["success"], false);
    EXPECT_THAT(response["message"].get<std::string>(), StartsWith(c.message));
    EXPECT_EQ(response["data"], nullptr);
    const auto lines = capture.out_lines();
    // The extra one is the "Fetching" line. The assertion stops the test on a different count,
    // which keeps lines[i + 1] below in range.
    ASSERT_EQ(lines.size(), 1 + c.printed.size());
    for (std::size_t i = 0; i < c.printed.size(); ++i) EXPECT_THAT(lines[i + 1], StartsWith(c.printed[i]));
  }
}

TEST_F(ScriptedReadBack, ANameThatFormsNoTableIsAnsweredBeforeTheServerIsAsked) {
  const std::vector<std::pair<std::string, Json>> calls = {
      {"get_report_data", {{"reportType", ""}}},
      {"get_report_data", {{"reportType", "   "}}},
      {"get_bills_data", {{"billType", " \t "}}},
  };
  for (const auto& [name, names] : calls) {
    SCOPED_TRACE(names.dump());
    core::out::Capture capture;
    const std::string what = name == "get_bills_data" ? "bill type" : "report name";
    EXPECT_EQ(environment.call(name, ids("c1", "f1", names)),
              resolves(answer(false, "The " + what + " must not be empty or only blanks")));
    // Not even the "Fetching" line is printed, so the name is checked before anything else is
    // reported.
    EXPECT_THAT(capture.out_lines(), ElementsAre());
  }
  // Covers all three calls together and rules out the probe as well as the query. It can be this
  // strict because this test uploads nothing.
  EXPECT_THAT(analytics.requests(), ElementsAre());
}

TEST_F(ReadBackCommand, ANameNeverExtractedFailsAtTheServer) {
  // Forms the table name tally_stock_summary, which is well formed, so the command reaches the
  // server and the server's own error text comes back.
  const auto outcome = environment.call("get_report_data", ids("c1", "f1", {{"reportType", "Stock Summary"}}));
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  const Json response = Json::parse(outcome.text);
  EXPECT_EQ(response["success"], false);
  EXPECT_THAT(response["message"].get<std::string>(),
              StartsWith("Failed to query ClickHouse: ClickHouse query failed: Code: 60. DB::Exception: "));
  EXPECT_THAT(response["message"].get<std::string>(), HasSubstr("morvane_tally.tally_stock_summary"));
  EXPECT_THAT(response["message"].get<std::string>(), HasSubstr("(UNKNOWN_TABLE)"));
  EXPECT_EQ(response["data"], nullptr);
}

TEST_F(ScriptedReadBack, StoredValueNestedTooDeepIsAFailure) {
  // The answer would be written out recursively, one stack frame a level.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  analytics.pass_next(1);
  // The brackets sit inside a string, so the line is a flat object to the first parser. Only
  // parsing the stored text meets the nesting.
  analytics.fail_next(1, AnalyticsStandin::Fault::http_error(200, "{\"json_data\":\"" + deep + "\"}\n"));
  const auto outcome = environment.call("get_trial_balance_data", ids("c1", "f1"));
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  const Json response = Json::parse(outcome.text);
  EXPECT_EQ(response["success"], false);
  // Each bracket is one byte, so 512 levels are read and the 513th is refused, long before the end
  // of the text.
  EXPECT_THAT(response["message"].get<std::string>(),
              StartsWith("Failed to parse JSON data: [json.exception.parse_error.101] parse error at byte 513: "));
  EXPECT_EQ(response["data"], nullptr);
}

TEST_F(ScriptedReadBack, StoredValueThatIsNoTextReadsAsAnEmptyObject) {
  analytics.pass_next(1);
  // Here json_data is present but null. That differs from a row without the key, which fails as an
  // unexpected format: this answer is a success with {} as its data.
  analytics.fail_next(1, AnalyticsStandin::Fault::http_error(200, "{\"json_data\":null}\n{\"json_data\":\"{}\"}\n"));
  EXPECT_EQ(environment.call("get_trial_balance_data", ids("c1", "f1")),
            resolves(answer(true, "Trial balance data retrieved successfully", Json::object())));
}

}  // namespace
}  // namespace morvane::reports
