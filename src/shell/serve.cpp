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

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/out.hpp"
#include "seam/arguments.hpp"
#include "shell/asset_server.hpp"
#include "shell/shell.hpp"

namespace morvane::shell {
namespace {

// Like closing the window: no shutdown step, running tasks are abandoned.
extern "C" void end_on_signal(int) { _exit(0); }

}  // namespace

void call_command(const ShellConfig& config, std::string_view name, app::CommandArgs args, app::Reply reply) {
  // The handler drops `reply` when it refuses the name, so keep a way back.
  auto shared = std::make_shared<app::Reply>(std::move(reply));
  const bool taken =
      config.invoke(name, std::move(args), [shared](app::CommandAnswer answer) { (*shared)(std::move(answer)); });
  if (!taken) (*shared)(app::Rejected{fmt::format("Command {} not found", name)});
}

CommandHandler http_bridge(const ShellConfig& config, boost::asio::any_io_executor parsing) {
  return [config, parsing](std::string name, std::string body,
                           std::function<void(bool resolved, std::string payload)> reply) {
    // A body of many megabytes takes a while to parse: not on the server's
    // thread, which meanwhile answers the pages' other requests.
    boost::asio::post(parsing,
                      [config, name = std::move(name), body = std::move(body), reply = std::move(reply)]() mutable {
                        app::CommandArgs args = seam::read_command_body(body);
                        body = std::string();
                        call_command(config, name, std::move(args), page_reply(std::move(reply)));
                      });
  };
}

app::Reply page_reply(std::function<void(bool resolved, std::string payload)> reply) {
  return [reply = std::move(reply)](app::CommandAnswer answer) {
    if (auto* resolved = std::get_if<app::Resolved>(&answer)) {
      reply(true, std::move(resolved->json));
    } else {
      reply(false, std::move(std::get<app::Rejected>(answer).error));
    }
  };
}

std::string serve(const ShellConfig& config, AppContext context) {
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  boost::asio::thread_pool parsing(2);
  std::unique_ptr<AssetServer> server;
  try {
    server = std::make_unique<AssetServer>(context, http_bridge(config, parsing.get_executor()));
  } catch (const std::exception& error) {
    return fmt::format("the asset server cannot start: {}", error.what());
  }
  // The address opens a session in the first browser that opens it; the
  // token serves programs that call the command endpoint themselves.
  core::out::print("MorvaneHub serving on {} (token {})", server->launch_url(), server->token());
  config.setup();
  for (;;) pause();
}

}  // namespace morvane::shell
