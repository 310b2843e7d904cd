// tally-standin [--port N] [--seed N]: serves the demo companies on 127.0.0.1
// until SIGINT or SIGTERM, for end-to-end runs and demos without Tally. The
// first of them is the active company.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "command_line.hpp"
#include "core/out.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace {

int usage() {
  morvane::core::out::error_line("usage: tally-standin [--port N] [--seed N]");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace standins = morvane::standins;
  const auto options = standins::parse_options(argc, argv, {"--port", "--seed"});
  if (!options) return usage();
  const auto port = standins::parse_number(standins::option_or(*options, "--port", "9000"), 65535);
  const auto seed = standins::parse_number(standins::option_or(*options, "--seed", "1"), UINT32_MAX);
  if (!port || !seed) return usage();

  standins::catch_stop_signals();
  try {
    standins::TallyStandin tally(static_cast<std::uint16_t>(*port));
    standins::add_demo_company(tally, static_cast<std::uint32_t>(*seed));
    standins::add_loss_making_company(tally, static_cast<std::uint32_t>(*seed));
    // Printed once the books are in place: a client may start on this line.
    morvane::core::out::print("Tally stand-in listening on 127.0.0.1:{}", tally.port());
    standins::wait_for_stop_signal();
    tally.stop();
  } catch (const std::exception& error) {
    morvane::core::out::eprint("tally-standin: {}", error.what());
    return 1;
  }
  return 0;
}
