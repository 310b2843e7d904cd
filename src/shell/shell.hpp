#pragma once
// The application shell: one window showing the front-end origin of the
// asset server (GTK 3 + WebKitGTK, in the window module; see
// window_module.hpp), or, without a display, browser mode (the asset server
// with its command endpoint and no window).

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "app/command_table.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_server.hpp"

namespace morvane::shell {

// The program's two hooks. The invoke handler takes a page call on the
// user-interface thread and answers it through the reply, from any thread;
// false means the name is none of its own, and the shell rejects the call
// with "Command {} not found". The setup hook runs once, on the
// user-interface thread, after the window has been opened.
// Both carry the program's services, which start-up builds.
using InvokeHandler = std::function<bool(std::string_view name, app::CommandArgs args, app::Reply reply)>;
using SetupHook = std::function<void()>;

struct ShellConfig {
  InvokeHandler invoke;
  SetupHook setup;
};

enum class Mode {
  window,   // the default; falls back to browser mode when there is no display
  browser,  // no window: the pages are reached from a browser or a test harness
};

// Runs the shell on the calling thread, which becomes the user-interface
// thread. It does not come back while the application lives: closing the
// window ends the process with exit code 0 at once, abandoning running tasks,
// and browser mode ends the same way on SIGINT or SIGTERM. Comes back only
// when the application cannot be built, with the reason. The window module
// is loaded only for a window; when there is no display, or the module
// cannot be loaded, the shell serves in browser mode instead.
std::string run(const ShellConfig& config, AppContext context, Mode mode);

// Passes a page call to the invoke handler, rejecting a name that is none of
// its own with "Command {name} not found".
void call_command(const ShellConfig& config, std::string_view name, app::CommandArgs args, app::Reply reply);

// Browser mode's command endpoint: each call's body is read as its arguments
// (JSON, else raw bytes) on `parsing`, then handed to the invoke handler.
CommandHandler http_bridge(const ShellConfig& config, boost::asio::any_io_executor parsing);

// The reply a page's call gets in either mode: `reply` resolved with the
// command's JSON text, or rejected with its error text.
app::Reply page_reply(std::function<void(bool resolved, std::string payload)> reply);

// Browser mode: serves the front-end and POST /ipc/<name> until SIGINT or
// SIGTERM.
std::string serve(const ShellConfig& config, AppContext context);

}  // namespace morvane::shell
