// crash-step-driver FOLDER COMMAND ARGS-JSON: runs one command of the program
// through its command table, in FOLDER (which holds config/), with the
// settings of the process environment and no pauses, prints the answer on
// the last line of standard output and exits 0 when the call resolved, 1
// when it rejected. The crash test kills it part-way.
//
// Test-side controls, read from the environment:
//   CRASH_KILL_AT_BOUNDARY=N  the process kills itself with SIGKILL just
//                             before the N-th statement (from 1) that starts
//                             outside any transaction, i.e. between two of
//                             the command's database steps;
//   CRASH_FILE_SIZE_LIMIT=B   files may not grow beyond B bytes (a full
//                             disk: writes past it fail with EFBIG).
// "started" is printed when the command starts, and the number of such
// statements as "boundaries: N" before the answer, so that the test can draw
// a kill point within the command.

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "app/command_table.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/time.hpp"
#include "seam/services.hpp"
#include "store/db_pool.hpp"

namespace {

std::atomic<std::uint64_t> boundaries{0};
std::uint64_t kill_at = 0;

int on_statement(unsigned, void*, void* statement, void*) {
  sqlite3* connection = sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement));
  if (sqlite3_get_autocommit(connection) != 0) {
    const auto count = ++boundaries;
    if (count == kill_at) raise(SIGKILL);
  }
  return 0;
}

// Runs for every connection the program opens in this process.
int watch_connection(sqlite3* connection, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &on_statement, nullptr);
  return SQLITE_OK;
}

std::uint64_t number_from_environment(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane;
  if (argc != 4) {
    std::fputs("usage: crash-step-driver FOLDER COMMAND ARGS-JSON\n", stderr);
    return 2;
  }
  std::filesystem::current_path(argv[1]);
  kill_at = number_from_environment("CRASH_KILL_AT_BOUNDARY");
  if (const auto limit = number_from_environment("CRASH_FILE_SIZE_LIMIT"); limit > 0) {
    // Past the limit a write fails instead of ending the process, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
  }
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch_connection));

  core::Timing timing;
  timing.tally_retry_pause = timing.table_pause = timing.failed_table_pause = core::Duration(0);
  timing.analytics_round_pause = timing.analytics_batch_pause = core::Duration(0);
  const core::Settings settings = core::Settings::environment();
  int status = 1;
  {
    store::LocalStore store(settings);
    core::Runtime runtime(2);
    const seam::Services services{
        .store = store, .runtime = runtime, .clock = core::system_clock(), .settings = settings, .timing = timing};
    // The test times its kills from this line.
    std::puts("started");
    std::fflush(stdout);
    std::promise<app::CommandAnswer> promise;
    auto answer = promise.get_future();
    if (!app::dispatch_command(services, argv[2], core::Json::parse(argv[3]),
                               [&promise](app::CommandAnswer given) { promise.set_value(std::move(given)); })) {
      std::fprintf(stderr, "unknown command %s\n", argv[2]);
      return 2;
    }
    const app::CommandAnswer given = answer.get();
    std::printf("boundaries: %llu\n", static_cast<unsigned long long>(boundaries.load()));
    if (const auto* resolved = std::get_if<app::Resolved>(&given)) {
      std::printf("resolved: %s\n", resolved->json.c_str());
      status = 0;
    } else {
      std::printf("rejected: %s\n", std::get<app::Rejected>(given).error.c_str());
    }
  }
  std::fflush(stdout);
  return status;
}
