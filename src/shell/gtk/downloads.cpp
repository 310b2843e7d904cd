// Where the view's downloads are saved: a file of their own in the user's
// Downloads folder (policy.hpp reserves it).

#include <exception>
#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/policy.hpp"
#include "shell/gtk/window.hpp"

namespace morvane::shell::gtk {
namespace {

std::filesystem::path downloads_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  try {
    const auto folder = downloads_folder();
    std::filesystem::create_directories(folder);
    const auto file = reserve_download_file(folder, suggested == nullptr ? "" : suggested);
    char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    // The file is the empty one reserved above.
    webkit_download_set_allow_overwrite(download, TRUE);
  } catch (const std::exception& error) {
    print_error(*static_cast<Shell*>(data), "Download not saved: {}", error.what());
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer shell) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), shell);
}

}  // namespace

void save_downloads(WebKitWebContext* context, Shell& shell) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
}

}  // namespace morvane::shell::gtk
