#include "app/command_table.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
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

core::Task<Json> answers_null(const seam::Services&) { co_return nullptr; }

TEST(CommandTable, IsTheUnionOfTheModulesListsWithoutATwiceDeclaredName) {
  std::set<std::string_view> names;
  for (const auto& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_EQ(find_command(command.name), &command) << command.name;
  }
  EXPECT_FALSE(names.empty());

  constexpr std::array first{seam::declare<&answers_null, "Nothing">("one"),
                             seam::declare<&answers_null, "Nothing">("two")};
  constexpr std::array second{seam::declare<&answers_null, "Nothing">("three")};
  constexpr std::array again{seam::declare<&answers_null, "Nothing">("two")};
  const auto joined = join_command_lists({first, second});
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[2].name, "three");
  for (const auto lists : {std::initializer_list<std::span<const seam::Command>>{first, second, again},
                           std::initializer_list<std::span<const seam::Command>>{first, first}}) {
    EXPECT_THAT([&] { join_command_lists(lists); },
                ::testing::ThrowsMessage<std::logic_error>(HasSubstr("is declared twice")));
  }
}

// The contract the front-end's command map is generated from.
TEST(CommandTable, ManifestDescribesEachCommandsArgumentsAndResult) {
  const Json manifest = command_manifest();
  ASSERT_EQ(manifest["commands"].size(), command_table().size());
  std::map<std::string, Json> commands;
  for (const auto& command : manifest["commands"]) commands[command["name"]] = command;
  const auto expect_command = [&](const std::string& name, const char* described) {
    Json expected = Json::parse(described);
    expected["name"] = name;
    EXPECT_EQ(commands[name], expected) << name;
  };
  expect_command("check_tally_status", R"({"arguments": [], "result": {"kind": "record", "record": "TallyStatus",
      "fields": [{"name": "success", "kind": "flag"}, {"name": "message", "kind": "text"}]}})");
  expect_command("get_sync_status", R"({"arguments": [{"key": "clientId", "kind": "text"},
                                                      {"key": "firmId", "kind": "text"}],
                                        "result": {"kind": "answer", "answer": "SyncStatusAnswer"}})");
  expect_command("init_sqlite_database", R"({"arguments": [], "result": {"kind": "text"}})");
  expect_command("import_tally_data", R"({"arguments": [{"key": "request", "kind": "record",
      "record": "ImportRequest", "fields": [{"name": "client_id", "kind": "text"},
                                            {"name": "company_name", "kind": "optional text"},
                                            {"name": "firm_id", "kind": "text"},
                                            {"name": "full_import", "kind": "flag"}]}],
      "result": {"kind": "answer", "answer": "ImportAnswer"}})");
  expect_command("run_query", R"({"arguments": [{"key": "queryRequest", "kind": "record", "record": "QueryRequest",
                                                 "fields": [{"name": "query", "kind": "text"}]}],
      "result": {"kind": "record", "record": "QueryResponse",
                 "fields": [{"name": "text", "kind": "text"}, {"name": "status", "kind": "number"}]}})");
  expect_command("extract_trial_balance", R"({"arguments": [{"key": "request", "kind": "record",
      "record": "TrialBalanceRequest", "fields": [{"name": "client_id", "kind": "text"},
                                                  {"name": "company_name", "kind": "text"},
                                                  {"name": "firm_id", "kind": "text"},
                                                  {"name": "from_date", "kind": "optional text"},
                                                  {"name": "to_date", "kind": "optional text"}]}],
      "result": {"kind": "record", "record": "ReportResponse",
                 "fields": [{"name": "success", "kind": "flag"}, {"name": "message", "kind": "text"},
                            {"name": "data", "kind": "optional value"}, {"name": "error", "kind": "optional text"}]}})");
  expect_command("generate_financial_insights", R"({"arguments": [{"key": "reportType", "kind": "text"},
      {"key": "clientId", "kind": "text"}, {"key": "firmId", "kind": "text"}, {"key": "companyName", "kind": "text"},
      {"key": "data", "kind": "optional value"}, {"key": "summary", "kind": "optional text"}],
      "result": {"kind": "record", "record": "InsightsResponse",
                 "fields": [{"name": "success", "kind": "flag"}, {"name": "message", "kind": "text"},
                            {"name": "insights", "kind": "optional text"},
                            {"name": "error", "kind": "optional text"}]}})");
}

// The front-end's command map is generated from this copy of the manifest.
TEST(CommandTable, FrontEndCopyOfTheManifestIsCurrent) {
  std::ifstream file(std::filesystem::path(MORVANE_SOURCE_DIR) / "frontend/src/lib/command-manifest.json");
  std::stringstream copy;
  copy << file.rdbuf();
  EXPECT_EQ(copy.str(), core::write_json(command_manifest()) + "\n")
      << "regenerate it and the command map: cmake --build --preset sanitize --target command-map";
}

// Every near miss of every name: the comparison is exact, byte for byte.
TEST(CommandTable, RefusesEveryOtherNameAndDropsTheCall) {
  CommandEnvironment environment;
  std::vector<std::string> refused = {""};
  for (const auto& command : command_table()) {
    const std::string name(command.name);
    std::string capitalised = name;
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    std::string upper = name;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    refused.insert(refused.end(), {capitalised, upper, name + " ", " " + name, name + std::string(1, '\0'),
                                   name.substr(0, name.size() - 1)});
  }
  for (const auto& name : refused) {
    auto token = std::make_shared<int>(0);
    EXPECT_FALSE(dispatch_command(environment.services(), name, Json::object(), [token](CommandAnswer) {
      ADD_FAILURE() << "answered";
    })) << name;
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
    start_command_task(environment.services(), command, Json::object(), [promise, after_answer](CommandAnswer value) {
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

constexpr seam::Command kFailsWithError = seam::declare<&fails_with_error, "Fake">("fake");
constexpr seam::Command kFailsWithStdException = seam::declare<&fails_with_std_exception, "Fake">("fake");
constexpr seam::Command kFailsWithNonException = seam::declare<&fails_with_non_exception, "Fake">("fake");
constexpr seam::Command kAnswersTrue = seam::declare<&answers_true, "Fake">("fake");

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
