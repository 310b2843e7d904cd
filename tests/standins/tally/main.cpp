// tally-standin [--port N] [--seed N]: serves the demo company on 127.0.0.1
// until SIGINT or SIGTERM, for end-to-end runs and demos without Tally.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "core/out.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

int usage() {
  morvane::core::out::error_line("usage: tally-standin [--port N] [--seed N]");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 9000;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if ((option != "--port" && option != "--seed") || i + 1 == argc) return usage();
    try {
      std::size_t used = 0;
      const std::string value = argv[++i];
      (option == "--port" ? port : seed) = std::stoul(value, &used);
      if (used != value.size()) return usage();
    } catch (const std::exception&) {
      return usage();
    }
  }
  if (port > 65535 || seed > UINT32_MAX) return usage();

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    morvane::standins::TallyStandin tally(static_cast<std::uint16_t>(port));
    morvane::standins::add_demo_company(tally, static_cast<std::uint32_t>(seed));
    // Printed once the books are in place: a client may start on this line.
    morvane::core::out::print("Tally stand-in listening on 127.0.0.1:{}", tally.port());
    // A signal may be handled on any thread, so the main thread polls the flag.
    while (stop_requested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tally.stop();
  } catch (const std::exception& error) {
    morvane::core::out::eprint("tally-standin: {}", error.what());
    return 1;
  }
  return 0;
}
