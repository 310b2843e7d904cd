#include "app/command_table.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/analytics_standin.hpp"
#include "app/command_call.hpp"
#include "core/error.hpp"
#include "core/out.hpp"

namespace morvane::app {
namespace {

using core::Json;
using morvane::test::CommandEnvironment;
using morvane::test::Outcome;
using morvane::test::rejects;
using morvane::test::resolves;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::string kOffline = R"({"message":"ClickHouse is offline","success":false})";
const std::string kInitialized = R"("SQLite database initialized successfully")";

// ---- The table ----

TEST(CommandTable, ServesEveryOneOfTheTwentyTwoNames) {
  const std::set<std::string_view> names(kCommandNames.begin(), kCommandNames.end());
  EXPECT_EQ(names.size(), 22u);
  const std::set<std::string_view> served = {
      "check_tally_status",    "import_tally_data",   "run_query",
      "init_sqlite_database",  "get_sync_status",     "check_clickhouse_status",
      "sync_to_clickhouse",    "get_trial_balance_data", "get_profit_loss_data",
      "extract_trial_balance", "extract_profit_loss", "extract_balance_sheet",
      "extract_report_data",   "extract_bills",       "extract_tally_statistics",
      "extract_ratio_analysis", "get_report_data",    "get_bills_data",
      "get_ratio_analysis_data", "import_tally_report_data", "generate_financial_insights",
      "get_saved_insights"};
  for (const auto name : kCommandNames) EXPECT_EQ(find_command(name) != nullptr, served.contains(name)) << name;
  EXPECT_EQ(command_table().size(), served.size());
  for (const auto& command : command_table()) EXPECT_EQ(find_command(command.name), &command) << command.name;
}

// What the front-end's command map is checked against.
TEST(CommandTable, ManifestListsEveryServedCommandWithItsArguments) {
  const Json manifest = command_manifest();
  EXPECT_EQ(manifest["names"], Json(kCommandNames));
  ASSERT_EQ(manifest["commands"].size(), command_table().size());
  std::map<std::string, Json> arguments;
  for (const auto& command : manifest["commands"]) arguments[command["name"]] = command["arguments"];
  EXPECT_EQ(arguments["check_tally_status"], Json::array());
  EXPECT_EQ(arguments["get_sync_status"], Json::parse(R"([{"key": "clientId", "kind": "text"},
                                                            {"key": "firmId", "kind": "text"}])"));
  EXPECT_EQ(arguments["import_tally_data"], Json::parse(R"([{"key": "request", "kind": "record",
      "record": "ImportRequest", "fields": [{"name": "client_id", "optional": false},
                                            {"name": "company_name", "optional": true},
                                            {"name": "firm_id", "optional": false},
                                            {"name": "full_import", "optional": true}]}])"));
  EXPECT_EQ(arguments["extract_trial_balance"], Json::parse(R"([{"key": "request", "kind": "record",
      "record": "TrialBalanceRequest", "fields": [{"name": "client_id", "optional": false},
                                                  {"name": "company_name", "optional": false},
                                                  {"name": "firm_id", "optional": false},
                                                  {"name": "from_date", "optional": true},
                                                  {"name": "to_date", "optional": true}]}])"));
}

// The front-end's command map is checked against this copy of the manifest.
TEST(CommandTable, FrontEndCopyOfTheManifestIsCurrent) {
  std::ifstream file(std::filesystem::path(MORVANE_SOURCE_DIR) / "frontend/src/lib/command-manifest.json");
  std::stringstream copy;
  copy << file.rdbuf();
  EXPECT_EQ(copy.str(), core::write_json(command_manifest()) + "\n")
      << "regenerate it: build/sanitize/tools/command-manifest > frontend/src/lib/command-manifest.json";
}

TEST(CommandTable, RefusesEveryOtherNameAndDropsTheCall) {
  CommandEnvironment environment;
  using namespace std::string_view_literals;
  const std::vector<std::string_view> refused = {"Get_sync_status", "get_sync_status ", " get_sync_status", "get_sync",
                                                 "GET_SYNC_STATUS", "get_sync_status\0"sv, "check_tally_status ",
                                                 "Check_tally_status", "check_tally_statu", ""};
  for (const auto name : refused) {
    auto token = std::make_shared<int>(0);
    EXPECT_FALSE(dispatch_command(environment.services(), name, Json::object(),
                                  [token](CommandAnswer) { ADD_FAILURE() << "answered"; }))
        << name;
    // The call, answer channel included, is gone.
    EXPECT_EQ(token.use_count(), 1) << name;
  }
}

// ---- The tasks ----

class CommandTask : public ::testing::Test {
 protected:
  CommandEnvironment environment;
};

// The first argument that fails in reading order is reported, and the body
// never starts: nothing is printed and no database is created.
TEST_F(CommandTask, ArgumentErrorsRejectBeforeTheBody) {
  struct Case {
    const char* command;
    CommandArgs payload;
    std::string expected;
  };
  const auto object = [](const char* text) { return CommandArgs(Json::parse(text)); };
  const std::vector<Case> cases = {
      {"get_sync_status", object(R"({})"),
       "invalid args `clientId` for command `get_sync_status`: command get_sync_status missing required key clientId"},
      {"get_sync_status", object(R"({"firmId": "f"})"),
       "invalid args `clientId` for command `get_sync_status`: command get_sync_status missing required key clientId"},
      {"get_sync_status", object(R"({"clientid": "c", "firmId": "f"})"),
       "invalid args `clientId` for command `get_sync_status`: command get_sync_status missing required key clientId"},
      {"get_sync_status", object(R"(["c", "f"])"),
       "invalid args `clientId` for command `get_sync_status`: command get_sync_status missing required key clientId"},
      {"get_sync_status", object(R"({"clientId": "c"})"),
       "invalid args `firmId` for command `get_sync_status`: command get_sync_status missing required key firmId"},
      {"get_sync_status", object(R"({"clientId": 5, "firmId": null})"),
       "invalid args `clientId` for command `get_sync_status`: invalid type: integer `5`, expected a string"},
      {"sync_to_clickhouse", object(R"({"clientId": "c", "firmId": null})"),
       "invalid args `firmId` for command `sync_to_clickhouse`: invalid type: null, expected a string"},
      {"sync_to_clickhouse", CommandArgs(BytesPayload{{0x7b, 0x7d}}),
       "invalid args `clientId` for command `sync_to_clickhouse`: command sync_to_clickhouse expected a value for key "
       "clientId but the IPC call used a bytes payload"},
      {"import_tally_data", object(R"({})"),
       "invalid args `request` for command `import_tally_data`: command import_tally_data missing required key "
       "request"},
      {"import_tally_data", object(R"({"request": null})"),
       "invalid args `request` for command `import_tally_data`: invalid type: null, expected struct ImportRequest"},
      {"import_tally_data", object(R"({"request": {"clientId": "c", "firmId": "f"}})"),
       "invalid args `request` for command `import_tally_data`: missing field `client_id`"},
      {"run_query", object(R"({"queryRequest": {}})"),
       "invalid args `queryRequest` for command `run_query`: missing field `query`"},
      {"run_query", object(R"({"queryRequest": []})"),
       "invalid args `queryRequest` for command `run_query`: invalid length 0, expected struct QueryRequest with 1 "
       "element"},
  };
  core::out::Capture capture;
  for (const auto& c : cases) EXPECT_EQ(environment.call(c.command, c.payload), rejects(c.expected)) << c.command;
  EXPECT_TRUE(capture.out_lines().empty());
  EXPECT_TRUE(capture.error_lines().empty());
  EXPECT_FALSE(std::filesystem::exists(environment.home() / ".morvane"));
}

TEST_F(CommandTask, CommandsWithoutArgumentsIgnoreThePayload) {
  const std::string tally_down =
      R"({"success":false,"message":"Could not connect to Tally. Please make sure Tally is running and properly configured."})";
  for (const CommandArgs& payload : {CommandArgs(BytesPayload{{1, 2, 3}}), CommandArgs(Json::parse(R"([1, null])")),
                                     CommandArgs(Json::parse(R"({"clientId": 5})"))}) {
    EXPECT_EQ(environment.call("check_tally_status", payload), resolves(tally_down));
    EXPECT_EQ(environment.call("check_clickhouse_status", payload), resolves(kOffline));
    EXPECT_EQ(environment.call("init_sqlite_database", payload), resolves(kInitialized));
  }
}

TEST_F(CommandTask, RecordArgumentsReachTheirBodies) {
  // The record read from an array reaches the import, which finds Tally down.
  EXPECT_EQ(environment.call("import_tally_data", Json::parse(R"({"request": ["c1", null, "f1"]})")),
            resolves(R"({"message":"Tally is not running or not responding. Please start Tally and try again.",)"
                     R"("success":false})"));
  // A body's error text is the rejection, unchanged.
  EXPECT_EQ(environment.call("run_query", Json::parse(R"({"queryRequest": {"query": ""}})")),
            rejects("Invalid SQL query: Query cannot be empty"));

  standins::AnalyticsStandin analytics;
  environment.set("CLICKHOUSE_URL", analytics.url());
  EXPECT_EQ(environment.call("run_query", Json::parse(R"({"queryRequest": {"query": "SELECT 1 AS x, 'a' AS y"}})")),
            resolves(R"({"text":"x\ty\n1\ta\n","status":200})"));
}

// Bodies of test commands: each fails after its first suspension.
core::Task<Json> fails_with_error(const seam::Services&) {
  co_await core::sleep_for(core::Duration(0));
  throw core::Error("Failed to do it: disk full");
}

core::Task<Json> fails_with_std_exception(const seam::Services&) {
  co_await core::sleep_for(core::Duration(0));
  throw std::out_of_range("vector index out of range");
}

core::Task<Json> fails_with_non_exception(const seam::Services&) {
  co_await core::sleep_for(core::Duration(0));
  throw 42;
}

core::Task<Json> answers_true(const seam::Services&) { co_return true; }

class FakeCommand : public CommandTask {
 protected:
  // Starts the command's task with a reply that fulfils the returned future
  // and then does `after_answer`.
  std::future<CommandAnswer> start(
      const seam::Command& command, std::function<void()> after_answer = [] {}) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    start_command_task(environment.services(), command, Json::object(),
                       [promise, after_answer](CommandAnswer value) {
                         promise->set_value(std::move(value));
                         after_answer();
                       });
    return answer;
  }

  Outcome run(const seam::Command& command) {
    auto answer = start(command);
    return morvane::test::wait_for(answer);
  }
};

constexpr seam::Command kFailsWithError = seam::declare<&fails_with_error>("fake");
constexpr seam::Command kFailsWithStdException = seam::declare<&fails_with_std_exception>("fake");
constexpr seam::Command kFailsWithNonException = seam::declare<&fails_with_non_exception>("fake");
constexpr seam::Command kAnswersTrue = seam::declare<&answers_true>("fake");

TEST_F(FakeCommand, FailingBodyStillAnswers) {
  EXPECT_EQ(run(kFailsWithError), rejects("Failed to do it: disk full"));
  EXPECT_EQ(run(kFailsWithStdException), rejects("vector index out of range"));
  EXPECT_EQ(run(kFailsWithNonException), rejects("Command fake ended by an unexpected fault"));
  EXPECT_EQ(run(kAnswersTrue), resolves("true"));
}

TEST_F(FakeCommand, AnswerChannelFaultIsReportedAndTasksGoOn) {
  core::out::Capture capture;
  auto answer = start(kAnswersTrue, [] { throw std::runtime_error("window closed"); });
  EXPECT_EQ(morvane::test::wait_for(answer), resolves("true"));
  // The report follows the answer on the worker thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (capture.error_lines().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(capture.error_lines(), Contains("Command fake could not answer: window closed"));
  EXPECT_EQ(environment.call("check_clickhouse_status"), resolves(kOffline));
}

TEST_F(CommandTask, ConcurrentCallsAllAnswerOnce) {
  core::out::Capture capture;
  std::vector<std::pair<std::future<CommandAnswer>, Outcome>> calls;
  const Json ids = {{"clientId", "c"}, {"firmId", "f"}};
  for (int i = 0; i < 40; ++i) {
    calls.emplace_back(environment.dispatch("init_sqlite_database", Json::object()), resolves(kInitialized));
    calls.emplace_back(environment.dispatch("get_sync_status", ids),
                       rejects("Failed to fetch sync status: no such table: sync_status"));
    calls.emplace_back(environment.dispatch("check_clickhouse_status", Json::object()), resolves(kOffline));
    calls.emplace_back(environment.dispatch("sync_to_clickhouse", Json{{"clientId", ""}, {"firmId", "f"}}),
                       rejects("client_id parameter is empty"));
    calls.emplace_back(environment.dispatch("run_query", Json::object()),
                       rejects("invalid args `queryRequest` for command `run_query`: command run_query missing "
                               "required key queryRequest"));
  }
  for (auto& [answer, expected] : calls) EXPECT_EQ(morvane::test::wait_for(answer), expected);

  // One pool for all of them.
  int created = 0;
  for (const auto& line : capture.out_lines()) created += line.starts_with("Initializing database at: ") ? 1 : 0;
  EXPECT_EQ(created, 1);
  EXPECT_THAT(capture.error_lines(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace morvane::app
