// Browser mode (the asset server with its command endpoint, and no window),
// and the way a page call reaches the invoke handler in either mode.

#include <csignal>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <unistd.h>

#include "core/json.hpp"
#include "core/out.hpp"
#include "shell/asset_server.hpp"
#include "shell/gtk/window.hpp"

namespace morvane::shell::gtk {
namespace {

// Like closing the window: no shutdown step, running tasks are abandoned.
extern "C" void end_on_signal(int) { _exit(0); }

// A body that is JSON is the call's named arguments; any other body is
// handed over as raw bytes.
app::CommandArgs arguments_from(const std::string& body) {
  core::Json json = core::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) return json;
  return app::BytesPayload{{body.begin(), body.end()}};
}

}  // namespace

void call_command(const ShellConfig& config, std::string_view name, app::CommandArgs args, app::Reply reply) {
  // The handler drops `reply` when it refuses the name, so keep a way back.
  auto shared = std::make_shared<app::Reply>(std::move(reply));
  const bool taken =
      config.invoke(name, std::move(args), [shared](app::CommandAnswer answer) { (*shared)(std::move(answer)); });
  if (!taken) (*shared)(app::Rejected{fmt::format("Command {} not found", name)});
}

std::string serve(const ShellConfig& config, AppContext context) {
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  CommandHandler ipc = [config](std::string name, std::string body,
                                std::function<void(bool resolved, std::string payload)> reply) {
    call_command(config, name, arguments_from(body), [reply = std::move(reply)](app::CommandAnswer answer) {
      if (auto* resolved = std::get_if<app::Resolved>(&answer)) {
        reply(true, std::move(resolved->json));
      } else {
        reply(false, std::move(std::get<app::Rejected>(answer).error));
      }
    });
  };

  std::unique_ptr<AssetServer> server;
  try {
    server = std::make_unique<AssetServer>(context, std::move(ipc));
  } catch (const std::exception& error) {
    return fmt::format("the asset server cannot start: {}", error.what());
  }
  core::out::print("MorvaneHub serving on {}/ (token {})", server->origin(), server->token());
  config.setup();
  for (;;) pause();
}

}  // namespace morvane::shell::gtk
