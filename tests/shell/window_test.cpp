// The real window under Xvfb: the signed-in dashboard calls a command through
// the bridge and gets the back-end's answer, and the window keeps
// to its own origin, denies permissions, saves downloads without overwriting,
// keeps its cookies and local storage across a restart and ends the process when closed.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "hosted/hosted_standin.hpp"
#include "shell/startup_process.hpp"
#include "shell/window_x11.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_home.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Xvfb from the PATH, or none.
std::optional<fs::path> find_xvfb() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / "Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Body of an async function run in the page after it loaded. It works the
// page as a user would and reports what it saw as JSON.
constexpr const char* kFirstRunScript = R"js(
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (check, what) => {
  for (let i = 0; i < 600; i++) {
    const value = check();
    if (value) return value;
    await sleep(50);
  }
  throw new Error("timed out waiting for " + what);
};
const seen = {};
// Signed out, the frame sends the visitor to the sign-in page first.
await until(() => location.pathname === "/login" && document.getElementById("email"), "the sign-in page");
const type = (id, text) => {
  const field = document.getElementById(id);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text);
  field.dispatchEvent(new Event("input", { bubbles: true }));
};
type("email", "EMAIL");
type("password", "PASSWORD");
document.querySelector('button[type="submit"]').click();
// The dashboard, with the firm's (empty) client list read from the sign-in service.
await until(() => document.body.textContent.includes("Please select a client to view reports or"), "the dashboard");
seen.status = (await window.__MORVANE__.invoke("check_tally_status")).message;

// A failed call rejects with the back-end's text itself.
const outcome = (call) => call.then(
  (value) => "resolved " + JSON.stringify(value),
  (e) => (typeof e === "string" ? e : "rejected with a " + typeof e + ": " + e));
seen.unknown = await outcome(window.__MORVANE__.invoke("no_such_command"));
seen.jsonArgs = await outcome(window.__MORVANE__.invoke("get_sync_status", { clientId: 1, firmId: "f" }));
seen.bytesArgs = await outcome(window.__MORVANE__.invoke("get_sync_status", new Uint8Array([1, 2])));
seen.withoutKey = await window.webkit.messageHandlers.morvane
  .postMessage({ name: "check_tally_status", args: {} })
  .then(() => "resolved", (e) => String(e.message ?? e));
seen.permission = await Notification.requestPermission();

const csv = new Blob(["a,b\n1,2\n"], { type: "text/csv" });
for (let i = 0; i < 2; i++) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(csv);
  link.download = "report.csv";
  document.body.append(link);
  link.click();
  link.remove();
  // A second navigation in the same moment would replace the first before
  // it becomes a download.
  await sleep(500);
}

document.cookie = "morvane_session=kept; max-age=86400; path=/";
seen.cookie = document.cookie;
localStorage.setItem("tally_retry_count", "2");

window.open("ELSEWHERE/opened", "_blank");
window.location.href = "ELSEWHERE/navigated";
await sleep(1500);
seen.origin = window.location.origin;
return JSON.stringify(seen);
)js";

constexpr const char* kSecondRunScript =
    R"js(return document.cookie + " | " + localStorage.getItem("tally_retry_count");)js";

std::string content(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_program_ = find_xvfb();
    if (!xvfb_program_) GTEST_SKIP() << "Xvfb is not installed";
    display_ = start_xvfb();
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    runtime_dir_ = home_.path() / "runtime";
    fs::create_directories(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
  }

  // The display of an Xvfb of our own, or none. Xvfb picks a free display
  // number, but one started at the same moment may pick it too, and the
  // later one then ends: it is started again and picks another.
  std::string start_xvfb() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // -displayfd 1: Xvfb prints the number it picked.
      xvfb_.emplace(ChildProcess::Options{
          .program = *xvfb_program_, .args = {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"}});
      for (const auto deadline = ChildProcess::Clock::now() + 30s; ChildProcess::Clock::now() < deadline;) {
        const auto number = xvfb_->wait_for_line([](const std::string& line) { return !line.empty(); }, 100ms);
        if (number) return ":" + *number;
        if (xvfb_->wait_for_exit(0s)) break;  // ended: its display was taken
      }
    }
    return {};
  }

  ChildProcess::Options hub(const std::string& script, std::optional<std::string> snapshot) const {
    return {.program = MORVANE_WINDOW_DRIVER_HUB,
            .env = {{"HOME", home_.path().string()},
                    {"DISPLAY", display_},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"GDK_BACKEND", "x11"},
                    {"XDG_DATA_HOME", std::nullopt},
                    {"XDG_CACHE_HOME", std::nullopt},
                    {"XDG_CONFIG_HOME", std::nullopt},
                    {"XDG_RUNTIME_DIR", runtime_dir_.string()},
                    {"NO_AT_BRIDGE", "1"},
                    // Containers run the tests as root, where WebKit's sandbox cannot start.
                    {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
                    // GTK keeps its allocations until exit by design.
                    {"ASAN_OPTIONS", "detect_leaks=0"},
                    {"MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_.port())},
                    {"MORVANE_HOSTED_URL", hosted_.url()},
                    {"MORVANE_HOSTED_ANON_KEY", hosted_.anon_key()},
                    {"MORVANE_TEST_SCRIPT", script},
                    {"MORVANE_TEST_SNAPSHOT", snapshot}},
            .working_folder = home_.path()};
  }

  // The page's report, once the script has run.
  static std::string result_of(ChildProcess& hub) {
    const auto line = hub.wait_for_line(starts_with("MORVANE_TEST_RESULT "), 90s);
    if (!line) {
      ADD_FAILURE() << "no result; stderr: " << ::testing::PrintToString(hub.error_lines());
      return {};
    }
    return line->substr(std::string("MORVANE_TEST_RESULT ").size());
  }

  void close_window(ChildProcess& hub) const {
    ASSERT_TRUE(request_window_close(display_, "MorvaneHub")) << "no window titled MorvaneHub";
    EXPECT_EQ(hub.wait_for_exit(30s), 0) << "closing the window ends the process with exit code 0";
  }

  TempHome home_;
  fs::path runtime_dir_;
  std::optional<fs::path> xvfb_program_;
  std::optional<ChildProcess> xvfb_;
  std::string display_;
  standins::TallyStandin tally_;
  // The sign-in service, on a port of the system's choosing, given to the
  // program at run time.
  standins::HostedStandin hosted_;
  // Another site: the window must never load anything from it.
  ScriptedServer elsewhere_{[](const core::http::ServerRequest&) {
    standins::PeerResponse page;
    page.headers = {{"Content-Type", "text/html"}};
    page.body = "elsewhere";
    return page;
  }};
};

TEST_F(WindowTest, TheDashboardChecksTallyThroughTheBridgeAndTheWindowKeepsToItsOrigin) {
  const fs::path downloads = home_.path() / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "report.csv") << "earlier";

  std::string script = kFirstRunScript;
  const std::pair<std::string, std::string> fills[] = {
      {"ELSEWHERE", elsewhere_.url()}, {"EMAIL", "owner@acme.test"}, {"PASSWORD", "correct horse"}};
  for (const auto& [mark, text] : fills) {
    for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark))
      script.replace(at, mark.size(), text);
  }
  hosted_.add_user("owner@acme.test", "correct horse");
  {
    ChildProcess first(hub(script, std::string(MORVANE_ARTIFACT_DIR) + "/shell_window.png"));
    const std::string result = result_of(first);
    const core::Json seen = core::Json::parse(result, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << result;
    EXPECT_EQ(seen["status"], "TallyPrime Server is Running");
    EXPECT_EQ(seen["unknown"], "Command no_such_command not found");
    EXPECT_EQ(seen["jsonArgs"],
              "invalid args `clientId` for command `get_sync_status`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(seen["bytesArgs"],
              "invalid args `clientId` for command `get_sync_status`: command get_sync_status expected a value for key "
              "clientId but the IPC call used a bytes payload");
    EXPECT_EQ(seen["withoutKey"], "Calls are accepted only from the application's pages");
    EXPECT_EQ(seen["permission"], "denied");
    EXPECT_THAT(seen["cookie"].get<std::string>(), HasSubstr("morvane_session=kept"));
    EXPECT_THAT(seen["origin"].get<std::string>(), StartsWith("http://127.0.0.1:")) << "the page stayed";
    EXPECT_THAT(elsewhere_.requests(), IsEmpty()) << "neither the navigation nor the new window reached another site";

    // Both downloads land beside the earlier file, which stays as it was.
    const auto saved = [&] {
      return content(downloads / "report (1).csv") == "a,b\n1,2\n" &&
             content(downloads / "report (2).csv") == "a,b\n1,2\n";
    };
    for (int i = 0; i < 200 && !saved(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(saved());
    EXPECT_EQ(content(downloads / "report.csv"), "earlier");

    close_window(first);
  }

  // A restart still has the cookie and local storage: a sign-in outlives it.
  ChildProcess second(hub(kSecondRunScript, std::nullopt));
  const std::string kept = result_of(second);
  EXPECT_THAT(kept, HasSubstr("morvane_session=kept"));
  EXPECT_THAT(kept, HasSubstr("| 2"));
  close_window(second);
}

}  // namespace
}  // namespace morvane::test
