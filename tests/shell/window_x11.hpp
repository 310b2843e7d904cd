#pragma once

#include <string>

namespace morvane::test {

// Asks the top-level window titled `title` on `display` to close, as a
// window manager's close button does (WM_DELETE_WINDOW). False when there
// is no such window.
bool request_window_close(const std::string& display, const std::string& title);

}  // namespace morvane::test
