#pragma once
// The window's decisions that need no GTK: which navigations it follows and
// where a download goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::shell::gtk {

// What the window does with a frame's navigation.
enum class Navigation {
  follow,  // a page of the application's own origin
  save,    // a blob: of our origin or a data: URL: an export the page builds in memory, saved as a download
  refuse,  // anything else: the window never shows another site
};

// `origin` is "http://127.0.0.1:<port>", without a trailing "/".
Navigation navigation_verdict(std::string_view uri, std::string_view origin);

// Whether `uri` is a page of `origin` (same scheme, host and port).
bool same_origin(std::string_view uri, std::string_view origin);

// Creates, exclusively, an empty file in `folder` for a download the page
// suggested to call `suggested`, and returns its path. A taken name becomes
// "name (1).ext", "name (2).ext" and so on: an earlier file is never
// overwritten, and two downloads running at once never share a file. Only
// the last path component of `suggested` is used. Throws
// std::filesystem::filesystem_error when no file can be created.
std::filesystem::path reserve_download_file(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace morvane::shell::gtk
