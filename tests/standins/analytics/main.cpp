// analytics-standin [--port N] [--user U --password P]: a ClickHouse HTTP
// interface on 127.0.0.1 with the database morvane_tally, until SIGINT or
// SIGTERM, for end-to-end runs and demos without an analytics server.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "analytics/analytics_standin.hpp"
#include "command_line.hpp"
#include "core/out.hpp"

namespace {

int usage() {
  morvane::core::out::error_line("usage: analytics-standin [--port N] [--user U --password P]");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace standins = morvane::standins;
  const auto options = standins::parse_options(argc, argv, {"--port", "--user", "--password"});
  if (!options) return usage();
  const auto port = standins::parse_number(standins::option_or(*options, "--port", "8123"), 65535);
  if (!port) return usage();
  const std::string user = standins::option_or(*options, "--user", "default");
  const std::string password = standins::option_or(*options, "--password", "");

  standins::catch_stop_signals();
  try {
    standins::AnalyticsStandin analytics(user, password, static_cast<std::uint16_t>(*port));
    analytics.create_database("morvane_tally");
    // Printed once the database exists: a client may start on this line.
    morvane::core::out::print("Analytics stand-in listening on 127.0.0.1:{}", analytics.port());
    standins::wait_for_stop_signal();
    analytics.stop();
  } catch (const std::exception& error) {
    morvane::core::out::eprint("analytics-standin: {}", error.what());
    return 1;
  }
  return 0;
}
