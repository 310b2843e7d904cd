#pragma once
// The window lives in a module of its own (src/shell/gtk, built beside the
// program as MORVANE_WINDOW_MODULE), which links GTK and WebKit.
// The program loads it only when it opens a window, so browser mode never
// maps those libraries. The two halves meet only here, in plain standard
// types: the module does the GTK side and asks the program, its host, for
// everything else.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace morvane::shell {

// A page's call through the window's bridge, as its script posted it.
struct PageCall {
  std::string name;
  bool bytes = false;               // the call carries bytes instead of arguments
  std::optional<std::string> json;  // the JSON of the bytes (numbers) or the arguments; none when they have none
};

// A call's answer: resolved with JSON text, or rejected with the error text.
using PageAnswer = std::function<void(bool resolved, std::string payload)>;

// What the program gives the window. Used on the user-interface thread.
class WindowHost {
 public:
  virtual const AppContext& context() const = 0;
  // Starts the asset server (without the command endpoint) on `port`, or on
  // one the system picks when 0, and answers its origin. Throws
  // std::exception when it cannot.
  virtual std::string start_server(std::uint16_t port) = 0;
  // The user script that defines window.__MORVANE__ = { invoke(name, args) }
  // in the top frame of a page of `origin`, posting {key, name, args} (or,
  // for an ArrayBuffer or typed array, {key, name, bytes: [numbers]}) to the
  // script message handler `handler`, resolving with the parsed JSON answer
  // and rejecting with the error text (a string). The key stays inside the
  // script's closure, so only that frame can make a call the handler accepts.
  virtual std::string bridge_script(std::string_view handler, std::string_view origin, std::string_view key) = 0;
  // Runs a page's call; `answer` is called once, from any thread.
  virtual void call(PageCall call, PageAnswer answer) = 0;
  // The program's set-up hook, run once the window is open.
  virtual void setup() = 0;
  // The program's standard output and standard error lines.
  virtual void print(std::string_view line) = 0;
  virtual void print_error(std::string_view line) = 0;

 protected:
  ~WindowHost() = default;
};

// Why the module's entry point came back.
struct WindowEnd {
  bool no_display = false;  // the display cannot be opened: nothing was started
  std::string error;        // otherwise, why the window could not be built
};

// The module's one exported function. It opens the display and shows the
// window; while the window lives it does not come back, and closing it ends
// the process with exit code 0. It comes back, with `end` filled in, only
// when there is no window to show.
using WindowEntry = void(WindowHost& host, WindowEnd& end);
inline constexpr const char* kWindowEntry = "morvane_window_run";

}  // namespace morvane::shell
