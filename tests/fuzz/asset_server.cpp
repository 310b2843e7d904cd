// The asset server's reading of a client's bytes: every request judged on
// its head (Host, Origin, the session cookie or the token header, method,
// a body where none belongs), the launch address, the file paths, and in
// browser mode the command calls, whose bodies the command bridge reads as
// arguments. The input is one connection's whole conversation; its first
// byte picks the window's server or browser mode's. A request can name this
// run's secrets by placeholder: {port}, {token}, {launch} (used up already),
// {cookie} (the session cookie's name) and {session} (its value).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json.hpp"
#include "fuzz_input.hpp"
#include "loopback.hpp"
#include "seam/arguments.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_server.hpp"

namespace {

using namespace morvane;

// Browser mode's bridge reads the body as the call's arguments; this one
// answers with what it read instead of running a command.
void echo(std::string, std::string body, std::function<void(bool, std::string)> reply) {
  const seam::CommandArgs args = seam::read_command_body(body);
  if (const auto* json = std::get_if<core::Json>(&args)) return reply(true, core::write_json(*json));
  reply(false, std::to_string(std::get<seam::BytesPayload>(args).bytes.size()) + " bytes");
}

struct Run {
  shell::AppContext context = shell::generate_app_context();
  shell::AssetServer window{context, std::nullopt};
  shell::AssetServer browser{context, shell::CommandHandler(&echo)};
  std::string session;

  Run() {
    // The launch address opens the one session of the run; from here on
    // every input sees the same state.
    const std::string launch = "GET /?launch=" + browser.launch_token() +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port(browser)) + "\r\n\r\n";
    const std::string answer = fuzz::converse(port(browser), launch);
    const std::string marker = browser.session_cookie() + "=";
    const std::size_t at = answer.find(marker);
    if (at == std::string::npos) std::abort();
    session = answer.substr(at + marker.size(), answer.find(';', at) - at - marker.size());
  }

  static std::uint16_t port(const shell::AssetServer& server) {
    return static_cast<std::uint16_t>(std::stoi(server.origin().substr(server.origin().rfind(':') + 1)));
  }

  std::string with_secrets(std::string_view bytes, const shell::AssetServer& server) const {
    const std::pair<std::string_view, std::string> names[] = {{"{port}", std::to_string(port(server))},
                                                              {"{token}", server.token()},
                                                              {"{launch}", server.launch_token()},
                                                              {"{cookie}", server.session_cookie()},
                                                              {"{session}", session}};
    std::string out;
    while (!bytes.empty()) {
      bool replaced = false;
      for (const auto& [name, value] : names) {
        if (bytes.starts_with(name)) {
          out += value;
          bytes.remove_prefix(name.size());
          replaced = true;
          break;
        }
      }
      if (!replaced) {
        out += bytes.front();
        bytes.remove_prefix(1);
      }
    }
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never torn down: the servers live as long as the fuzzing process.
  static Run* run = new Run;
  if (size == 0) return 0;
  const shell::AssetServer& server = data[0] % 2 == 0 ? run->browser : run->window;
  const std::string bytes = run->with_secrets(fuzz::as_text(data + 1, size - 1), server);
  fuzz::converse(Run::port(server), bytes);
  return 0;
}
