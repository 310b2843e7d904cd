// The window's asset server port, kept across runs.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "shell/gtk/window.hpp"

namespace morvane::shell::gtk {

// The web view keeps local storage per origin, port included, so the window
// keeps one port across runs: the one the system gave it on its first run,
// remembered beside the web view's data. When another program holds it, a
// fresh one is taken and remembered instead.
std::string start_window_server(WindowHost& host) {
  const auto remembered_at = data_folder() / "window-port";
  unsigned remembered = 0;
  if (std::ifstream(remembered_at) >> remembered && remembered > 0 && remembered <= 65535) {
    try {
      return host.start_server(static_cast<std::uint16_t>(remembered));
    } catch (const std::exception&) {
      // taken: a fresh port below
    }
  }
  std::string origin = host.start_server(0);
  std::error_code ignored;
  std::filesystem::create_directories(data_folder(), ignored);
  std::ofstream(remembered_at) << origin.substr(origin.rfind(':') + 1) << '\n';
  return origin;
}

}  // namespace morvane::shell::gtk
