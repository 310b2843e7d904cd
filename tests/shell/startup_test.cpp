// Start-up of the built program in browser mode: the lines of the start-up
// task, what it does when the database folder cannot be made, the command
// endpoint that browser mode adds to the asset server, and that it never
// loads the window's libraries.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "shell/startup_process.hpp"
#include "support/temp_home.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

constexpr auto kStartTimeout = 60s;

std::function<bool(const std::string&)> ends_with(std::string suffix) {
  return [suffix = std::move(suffix)](const std::string& line) { return line.ends_with(suffix); };
}

// The address (with its one-time launch token) and the header's secret from
// the line browser mode prints when it is up.
struct Endpoint {
  std::string origin;
  std::string launch;  // the path and query of the printed address
  std::string token;
};

Endpoint endpoint_from(const std::string& line) {
  static const RE2 serving(
      R"(MorvaneHub serving on (http://127\.0\.0\.1:\d+)(/\?launch=[0-9a-f]{64}) \(token ([0-9a-f]{64})\))");
  Endpoint endpoint;
  if (!RE2::FullMatch(line, serving, &endpoint.origin, &endpoint.launch, &endpoint.token)) {
    throw std::runtime_error("unexpected serving line: " + line);
  }
  return endpoint;
}

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    fs::create_directories(plain_folder_);
    fs::create_directories(configured_folder_ / "config");
    fs::copy_file(fs::path(MORVANE_SOURCE_DIR) / "config" / "tally-export-config.yaml",
                  configured_folder_ / "config" / "tally-export-config.yaml");
  }

  // morvane-hub with this test's HOME, no display and Tally at the stand-in.
  ChildProcess::Options hub(std::vector<std::string> args, const fs::path& working_folder) const {
    return {.program = MORVANE_HUB,
            .args = std::move(args),
            .env = {{"HOME", home_.path().string()},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_.port())}},
            .working_folder = working_folder};
  }

  static Endpoint wait_until_serving(ChildProcess& process) {
    const auto line = process.wait_for_line(starts_with("MorvaneHub serving on "), kStartTimeout);
    if (!line) throw std::runtime_error("the program did not start serving");
    return endpoint_from(*line);
  }

  // The start-up task has printed its last line once `last` is there.
  static void wait_for_startup(ChildProcess& process, const std::function<bool(const std::string&)>& last) {
    ASSERT_TRUE(process.wait_for_line(last, kStartTimeout)) << ::testing::PrintToString(process.out_lines());
  }

  static void stop(ChildProcess& process) {
    process.send(SIGTERM);
    EXPECT_EQ(process.wait_for_exit(30s), 0) << "SIGTERM ends browser mode with exit code 0";
  }

  core::http::Response post(const Endpoint& endpoint, const std::string& command, std::string body,
                            core::http::Headers headers) {
    core::http::Request request{
        .method = "POST", .url = endpoint.origin + "/ipc/" + command, .headers = std::move(headers), .body = body};
    return runtime_.run(core::http::request(std::move(request), 30s));
  }

  core::http::Response call(const Endpoint& endpoint, const std::string& command, std::string body = "{}") {
    return post(
        endpoint, command, std::move(body),
        {{"X-Morvane-Token", endpoint.token}, {"Origin", endpoint.origin}, {"Content-Type", "application/json"}});
  }

  core::http::Response get(const std::string& url) {
    return runtime_.run(core::http::request(core::http::Request{.url = url}, 30s));
  }

  std::string database_url() const { return "sqlite:" + (home_.path() / ".morvane/hub/data/morvane.db").string(); }

  TempHome home_;
  fs::path plain_folder_ = home_.path() / "plain";
  fs::path configured_folder_ = home_.path() / "configured";
  standins::TallyStandin tally_;
  core::Runtime runtime_{1};
};

TEST_F(StartupTest, FirstStartCreatesTheDatabaseThenLoadsTheConfigurationAndASecondStartFindsIt) {
  const std::string url = database_url();
  const std::vector<::testing::Matcher<std::string>> config_lines = {
      "Checking for config at: config/tally-export-config.yaml",
      "Loading Tally config from: config/tally-export-config.yaml", "Tally config loaded successfully",
      MatchesRegex("Found [1-9][0-9]* master tables"), MatchesRegex("Found [1-9][0-9]* transaction tables")};
  {
    ChildProcess first(hub({"--serve"}, configured_folder_));
    // A command racing the start-up task for the pool shares its one creation.
    EXPECT_EQ(call(wait_until_serving(first), "init_sqlite_database").status, 200u);
    wait_for_startup(first, ends_with(" transaction tables"));
    std::vector<::testing::Matcher<std::string>> expected = {
        StartsWith("MorvaneHub serving on http://127.0.0.1:"), "Database URL set to: " + url,
        "Initializing database at: " + url, "Creating new database at: " + url};
    expected.insert(expected.end(), config_lines.begin(), config_lines.end());
    EXPECT_THAT(first.out_lines(), ElementsAreArray(expected));
    EXPECT_THAT(first.error_lines(), IsEmpty());
    EXPECT_TRUE(fs::exists(home_.path() / ".morvane/hub/data/morvane.db"));
    stop(first);
  }
  ChildProcess second(hub({"--serve"}, configured_folder_));
  wait_for_startup(second, ends_with(" transaction tables"));
  std::vector<::testing::Matcher<std::string>> expected = {StartsWith("MorvaneHub serving on http://127.0.0.1:"),
                                                           "Database URL set to: " + url,
                                                           "Initializing database at: " + url};
  expected.insert(expected.end(), config_lines.begin(), config_lines.end());
  EXPECT_THAT(second.out_lines(), ElementsAreArray(expected));
  stop(second);
}

TEST_F(StartupTest, WithoutAUsableDisplayTheWindowFallsBackToBrowserMode) {
  // No display named, and a display that cannot be opened.
  const std::vector<std::optional<std::string>> displays = {std::nullopt, ":9999"};
  for (const auto& display : displays) {
    ChildProcess::Options options = hub({}, plain_folder_);
    options.env["DISPLAY"] = display;
    ChildProcess process(options);
    const Endpoint endpoint = wait_until_serving(process);
    process.wait_for_line(ends_with("serving in browser mode instead"), kStartTimeout, ChildProcess::Stream::error);
    EXPECT_THAT(process.error_lines(), ElementsAre(HasSubstr("serving in browser mode instead")))
        << display.value_or("none");
    EXPECT_EQ(call(endpoint, "check_tally_status").status, 200u) << "the command endpoint is there";
    stop(process);
  }
}

// The mapped files of a running process that belong to the window: its
// module, GTK, WebKit and GLib.
std::vector<std::string> window_libraries(pid_t pid) {
  static const RE2 window(
      R"((morvane-hub-window|libgtk-|libgdk-|libwebkit2gtk|libjavascriptcoregtk|libglib-|libgobject-|libgio-))");
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    if (RE2::PartialMatch(line, window)) found.push_back(line.substr(line.find('/')));
  }
  return found;
}

TEST_F(StartupTest, BrowserModeMapsNoneOfTheWindowsLibraries) {
  // The program alone in a folder, without the window module beside it,
  // while a module of that name lies on the library search path.
  const fs::path alone = home_.path() / "alone";
  fs::create_directories(alone);
  std::error_code not_linked;
  fs::create_hard_link(MORVANE_HUB, alone / "morvane-hub", not_linked);
  if (not_linked) fs::copy_file(MORVANE_HUB, alone / "morvane-hub");
  const std::string search_path = fs::path(MORVANE_HUB).parent_path().string();

  struct Case {
    std::string what;
    fs::path program;
    std::vector<std::string> args;
    std::optional<std::string> display;
    std::vector<::testing::Matcher<std::string>> error_lines;
  };
  const std::vector<Case> cases = {
      {"--serve", MORVANE_HUB, {"--serve"}, ":9999", {}},
      {"no display", MORVANE_HUB, {}, std::nullopt, {HasSubstr("serving in browser mode instead")}},
      {"no window module",
       alone / "morvane-hub",
       {},
       ":9999",
       {AllOf(StartsWith("The window cannot be loaded (" + (alone / "morvane-hub-window.so").string() + ": "),
              EndsWith("): serving in browser mode instead"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess::Options options = hub(c.args, plain_folder_);
    options.program = c.program;
    options.env["DISPLAY"] = c.display;
    options.env["LD_LIBRARY_PATH"] = search_path;
    ChildProcess process(options);
    wait_until_serving(process);
    if (!c.error_lines.empty()) process.wait_for_line(starts_with(""), kStartTimeout, ChildProcess::Stream::error);
    EXPECT_THAT(process.error_lines(), ElementsAreArray(c.error_lines));
    EXPECT_THAT(window_libraries(process.pid()), IsEmpty());
    stop(process);
  }
}

TEST_F(StartupTest, WithoutAConfigurationTheStartUpTaskEndsAfterLookingForIt) {
  ChildProcess process(hub({"--serve"}, plain_folder_));
  const Endpoint endpoint = wait_until_serving(process);
  const std::string url = database_url();
  const std::string absolute_candidate = "Checking for config at: " + (plain_folder_ / "config").string();
  wait_for_startup(process, starts_with(absolute_candidate));
  EXPECT_THAT(process.out_lines(), ElementsAre(StartsWith("MorvaneHub serving on "), "Database URL set to: " + url,
                                               "Initializing database at: " + url, "Creating new database at: " + url,
                                               "Checking for config at: config/tally-export-config.yaml",
                                               "Checking for config at: shell/config/tally-export-config.yaml",
                                               StartsWith(absolute_candidate)));
  EXPECT_THAT(process.error_lines(), IsEmpty());
  // The start-up task released the database lock: a command that takes it
  // gets an answer (whatever the fresh database makes of it) instead of
  // waiting past the request's time-out.
  EXPECT_NO_THROW(call(endpoint, "get_sync_status", R"({"clientId":"c-1","firmId":"f-1"})"));
  stop(process);
}

TEST_F(StartupTest, ADatabaseFolderThatCannotBeMadeIsReportedAndTheNextCommandCreatesThePool) {
  // A file where the folder should be.
  std::ofstream(home_.path() / ".morvane") << "in the way";
  ChildProcess process(hub({"--serve"}, configured_folder_));
  const Endpoint endpoint = wait_until_serving(process);
  wait_for_startup(process, starts_with("Failed to initialize database: "));
  const auto failed = process.wait_for_line(starts_with("Failed to initialize database: "), 0s);
  EXPECT_THAT(*failed, StartsWith("Failed to initialize database: Failed to get database URL: "));
  process.wait_for_line(starts_with("Failed to get database URL: "), kStartTimeout, ChildProcess::Stream::error);
  EXPECT_THAT(process.error_lines(), ElementsAre(StartsWith("Failed to get database URL: ")));
  EXPECT_THAT(process.out_lines(), Not(Contains(StartsWith("Checking for config at:"))));

  // Still serving; once the cause is gone the pool is created without a restart.
  const auto status = call(endpoint, "check_tally_status");
  EXPECT_EQ(status.body, R"({"success":true,"message":"TallyPrime Server is Running"})");
  fs::remove(home_.path() / ".morvane");
  const auto initialized = call(endpoint, "init_sqlite_database");
  EXPECT_EQ(initialized.status, 200u);
  EXPECT_EQ(initialized.body, R"("SQLite database initialized successfully")");
  EXPECT_TRUE(fs::exists(home_.path() / ".morvane/hub/data/morvane.db"));
  stop(process);
}

TEST_F(StartupTest, TheCommandEndpointAnswersOnlyCallsWithTheTokenFromItsOwnOrigin) {
  ChildProcess process(hub({"--serve"}, plain_folder_));
  const Endpoint endpoint = wait_until_serving(process);

  const auto status = call(endpoint, "check_tally_status");
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(status.body, R"({"success":true,"message":"TallyPrime Server is Running"})");

  struct Refused {
    const char* why;
    core::http::Headers headers;
  };
  const std::vector<Refused> refused = {
      {"no token", {{"Origin", endpoint.origin}}},
      {"wrong token", {{"X-Morvane-Token", endpoint.token + "0"}, {"Origin", endpoint.origin}}},
      {"other origin", {{"X-Morvane-Token", endpoint.token}, {"Origin", "http://localhost:9"}}},
  };
  for (const auto& [why, headers] : refused) {
    EXPECT_EQ(post(endpoint, "check_tally_status", "{}", headers).status, 403u) << why;
  }

  struct Rejected {
    std::string command;
    std::string body;
    std::string error;
  };
  const std::vector<Rejected> rejected = {
      {"no_such_command", "{}", "Command no_such_command not found"},
      // A body that is not JSON arrives as bytes, which has no named arguments.
      {"get_sync_status", "not json",
       "invalid args `clientId` for command `get_sync_status`: command get_sync_status expected a value for key "
       "clientId but the IPC call used a bytes payload"},
      {"get_sync_status", R"({"clientId":1,"firmId":"f"})",
       "invalid args `clientId` for command `get_sync_status`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& [command, body, error] : rejected) {
    const auto answer = call(endpoint, command, body);
    EXPECT_EQ(answer.status, 400u) << command << " " << body;
    EXPECT_EQ(answer.body, error);
  }
  stop(process);
}

TEST_F(StartupTest, ThePrintedAddressGivesItsBrowserASessionThatCallsCommands) {
  ChildProcess process(hub({"--serve"}, plain_folder_));
  const Endpoint endpoint = wait_until_serving(process);
  const auto refused = post(endpoint, "check_tally_status", "{}", {{"Origin", endpoint.origin}});
  EXPECT_EQ(refused.status, 403u) << "no session yet";

  const auto opened = get(endpoint.origin + endpoint.launch);
  EXPECT_EQ(opened.status, 303u);
  EXPECT_EQ(opened.header("Location"), "/");
  const std::string set_cookie = opened.header("Set-Cookie").value_or("");
  EXPECT_THAT(set_cookie, HasSubstr("; HttpOnly; SameSite=Strict"));
  const std::string session = set_cookie.substr(0, set_cookie.find(';'));

  const auto status = post(endpoint, "check_tally_status", "{}", {{"Origin", endpoint.origin}, {"Cookie", session}});
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(status.body, R"({"success":true,"message":"TallyPrime Server is Running"})");
  EXPECT_EQ(get(endpoint.origin + endpoint.launch).status, 403u) << "the address opens one session only";
  stop(process);
}

TEST_F(StartupTest, TheSqlEditorAllowListReachesThePages) {
  ChildProcess::Options options = hub({"--serve"}, plain_folder_);
  options.env["MORVANE_SQL_EDITOR_ALLOWED_EMAILS"] = " owner@acme.test, ,Clerk@Acme.test ";
  ChildProcess process(options);
  const Endpoint endpoint = wait_until_serving(process);
  const auto page = get(endpoint.origin + "/apps");
  EXPECT_EQ(page.status, 200u);
  EXPECT_THAT(
      page.body,
      HasSubstr("&quot;sqlEditorAllowedEmails&quot;:[&quot;owner@acme.test&quot;,&quot;Clerk@Acme.test&quot;]"));
  stop(process);
}

TEST_F(StartupTest, AHostedServiceAddressThatIsNoOriginStopsTheStart) {
  ChildProcess::Options options = hub({"--serve"}, plain_folder_);
  options.env["MORVANE_HOSTED_URL"] = "https://auth.example; script-src *";
  ChildProcess process(options);
  EXPECT_EQ(process.wait_for_exit(kStartTimeout), 101);
  EXPECT_THAT(process.error_lines(), ElementsAre(HasSubstr("MORVANE_HOSTED_URL must be an origin")));
}

}  // namespace
}  // namespace morvane::test
