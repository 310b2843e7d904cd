// analytics-standin [--port N] [--user U --password P]: a ClickHouse HTTP
// interface on 127.0.0.1 with the database morvane_tally, until SIGINT or
// SIGTERM, for end-to-end runs and demos without an analytics server.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "analytics/analytics_standin.hpp"
#include "core/out.hpp"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

int usage() {
  morvane::core::out::error_line("usage: analytics-standin [--port N] [--user U --password P]");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 8123;
  std::string user = "default";
  std::string password;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 == argc) return usage();
    const std::string value = argv[++i];
    if (option == "--user") {
      user = value;
    } else if (option == "--password") {
      password = value;
    } else if (option == "--port") {
      try {
        std::size_t used = 0;
        port = std::stoul(value, &used);
        if (used != value.size() || port > 65535) return usage();
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    morvane::standins::AnalyticsStandin analytics(user, password, static_cast<std::uint16_t>(port));
    analytics.create_database("morvane_tally");
    // Printed once the database exists: a client may start on this line.
    morvane::core::out::print("Analytics stand-in listening on 127.0.0.1:{}", analytics.port());
    // A signal may be handled on any thread, so the main thread polls the flag.
    while (stop_requested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    analytics.stop();
  } catch (const std::exception& error) {
    morvane::core::out::eprint("analytics-standin: {}", error.what());
    return 1;
  }
  return 0;
}
