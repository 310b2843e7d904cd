#pragma once
// The window module's pieces, one job per source, and what they share: the
// window's state, which every signal handler is handed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "shell/window_module.hpp"

namespace morvane::shell::gtk {

// Everything the window's signal handlers need. Lives until the process
// ends (closing the window ends it without unwinding).
struct Shell {
  WindowHost& host;
  std::string origin{};
  std::string key{};  // known only to the bridge script in our own top frame
  WebKitWebView* view = nullptr;
};

// Work a variant of the module adds to the window: handed the window once
// its view is built and before its first page loads.
using ViewAddition = std::function<void(Shell&)>;

// The module's entry point's work (see WindowEntry): opens the display,
// shows the window and runs it until it is closed, which ends the process.
// `addition` may be empty.
void run_window(WindowHost& host, WindowEnd& end, const ViewAddition& addition);

// A variable of the environment; none when unset or empty.
std::optional<std::string> environment(const char* name);

// Where the web view keeps its cookies and local storage.
std::filesystem::path data_folder();

template <class... Args>
void print(Shell& shell, fmt::format_string<Args...> format, Args&&... args) {
  shell.host.print(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void print_error(Shell& shell, fmt::format_string<Args...> format, Args&&... args) {
  shell.host.print_error(fmt::format(format, std::forward<Args>(args)...));
}

// The user content manager that carries the command bridge: the page
// script's messages go to the host, its answers come back (script_bridge.cpp).
WebKitUserContentManager* script_bridge(Shell& shell);

// Keeps the view on the application's own origin, with one window and none
// of the web platform's permissions (navigation.cpp).
void keep_to_origin(Shell& shell);

// Saves the downloads of `context` to the user's Downloads folder, never
// over an earlier file (downloads.cpp).
void save_downloads(WebKitWebContext* context, Shell& shell);

// Starts the host's asset server on the port the window remembers, and
// answers its origin (remembered_port.cpp).
std::string start_window_server(WindowHost& host);

}  // namespace morvane::shell::gtk
