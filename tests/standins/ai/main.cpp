// ai-standin [--port N] [--key K]: the AI messages service on 127.0.0.1 for
// demos, answering every section with a short template commentary built from
// the figures it is sent, until SIGINT or SIGTERM. The real service has no
// local port to copy, so without --port the system assigns one; the line it
// prints names it. The program reaches it with
// MORVANE_AI_URL=http://127.0.0.1:<port> and CLAUDE_API_KEY=<key>.

#include <cstdint>
#include <exception>
#include <string>

#include "ai/ai_standin.hpp"
#include "command_line.hpp"
#include "core/out.hpp"

namespace {

int usage() {
  morvane::core::out::error_line("usage: ai-standin [--port N] [--key K]");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace standins = morvane::standins;
  const auto options = standins::parse_options(argc, argv, {"--port", "--key"});
  if (!options) return usage();
  const auto port = standins::parse_number(standins::option_or(*options, "--port", "0"), 65535);
  if (!port) return usage();
  const std::string key = standins::option_or(*options, "--key", "morvane-development-ai-key");

  standins::catch_stop_signals();
  try {
    standins::AiStandin ai(key, static_cast<std::uint16_t>(*port));
    morvane::core::out::print("AI stand-in listening on 127.0.0.1:{}", ai.port());
    standins::wait_for_stop_signal();
    ai.stop();
  } catch (const std::exception& error) {
    morvane::core::out::eprint("ai-standin: {}", error.what());
    return 1;
  }
  return 0;
}
