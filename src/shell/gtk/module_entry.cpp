// The window module's entry point: the window as it is.

#include <type_traits>

#include "shell/gtk/window.hpp"
#include "shell/window_module.hpp"

// The module's one exported symbol (see window.map).
extern "C" void morvane_window_run(morvane::shell::WindowHost& host, morvane::shell::WindowEnd& end) {
  static_assert(std::is_same_v<decltype(morvane_window_run), morvane::shell::WindowEntry>);
  morvane::shell::gtk::run_window(host, end, {});
}
