// The import end to end against the stand-in's own executable serving the
// demo company, with the shipped export configuration.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/out.hpp"
#include "support/test_services.hpp"
#include "tally/import_command.hpp"
#include "tally/scripted_tally.hpp"

// POSIX leaves it to the program to declare this variable. Passing it to posix_spawn gives the
// child the environment of the test.
extern char** environ;

namespace morvane::tally {
namespace {

// Starts tally-standin on a free port and reads the port from its first line.
class StandinProcess {
 public:
  StandinProcess() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string program = MORVANE_TALLY_STANDIN;
    // The argument list takes pointers to non-const char, so the options live in writable arrays
    // and not in string literals. A null pointer ends the list.
    char port_option[] = "--port";
    char port_value[] = "0";
    char* argv[] = {program.data(), port_option, port_value, nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end before reading. With it open, a child that
    // exits without printing would never cause an end of file, and the loop below would wait
    // forever.
    close(pipe_fds[1]);
    if (spawned != 0) throw std::runtime_error("could not start " + program);
    std::string line;
    char c = 0;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(pipe_fds[0]);
    const auto colon = line.rfind(':');
    if (!line.starts_with("Tally stand-in listening on 127.0.0.1:") || colon == std::string::npos) {
      throw std::runtime_error("unexpected first line: " + line);
    }
    port_ = line.substr(colon + 1);
  }
  // waitpid follows the signal so that the child has ended and been reaped before the test goes
  // on.
  ~StandinProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = 0;
  std::string port_;
};

TEST(DemoImport, ImportsEveryShippedTableFromTheStandinExecutable) {
  StandinProcess standin;
  // The demo's voucher tables take the stand-in a while to answer: keep the
  // real time-outs and drop only the pauses.
  core::Timing timing;
  timing.tally_retry_pause = timing.table_pause = timing.failed_table_pause = core::Duration(0);
  morvane::test::TestServices test(timing);
  const auto working = test.home() / "work";
  std::filesystem::create_directories(working / "config");
  std::stringstream shipped;
  shipped << std::ifstream(std::filesystem::path(MORVANE_SOURCE_DIR) / "config" / "tally-export-config.yaml").rdbuf();
  std::string config = shipped.str();
  // The shipped file must contain this exact text, which is 12 characters long, the length
  // replaced below. If its spelling changes, the assertion stops the test before it can use a
  // wrong port.
  const auto port = config.find("port: \"9000\"");
  ASSERT_NE(port, std::string::npos);
  config.replace(port, 12, "port: \"" + standin.port() + "\"");
  std::ofstream(working / "config" / "tally-export-config.yaml") << config;
  const auto previous = std::filesystem::current_path();
  // The loader searches relative to the working folder, so the process moves there for both
  // imports. It moves back before the assertions, which can leave the test early.
  std::filesystem::current_path(working);
  test.settings.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + standin.port());

  core::Json first, second;
  {
    core::out::Capture quiet;
    first = test.runtime().run(import_tally_data(test.services(), {"client-1", std::nullopt, "firm-1"}));
    second = test.runtime().run(import_tally_data(test.services(), {"client-1", std::nullopt, "firm-1"}));
  }
  std::filesystem::current_path(previous);

  ASSERT_TRUE(first["success"].get<bool>()) << core::write_json(first);
  ASSERT_TRUE(second["success"].get<bool>()) << core::write_json(second);
  EXPECT_EQ(first["company"], "Morvane Demo Traders Pvt Ltd");
  std::size_t tables = 0;
  for (const char* section : {"master", "transaction"}) {
    // Results are paired by index, which relies on both imports listing the tables in the same
    // order.
    for (std::size_t i = 0; i < first["tables"][section].size(); ++i) {
      const auto& result = first["tables"][section][i];
      SCOPED_TRACE(result["table"].get<std::string>());
      EXPECT_TRUE(result["success"].get<bool>()) << result["error"];
      EXPECT_GT(result["count"].get<std::uint64_t>(), 0u);
      // Nothing changed in between: the second import asks only for newer objects.
      EXPECT_EQ(second["tables"][section][i]["count"], 0);
      ++tables;
    }
  }
  // Without this total, empty sections would let the loops above pass without checking a single
  // table.
  EXPECT_EQ(tables, 13u);
}

}  // namespace
}  // namespace morvane::tally
