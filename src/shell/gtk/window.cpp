// The window module's window: one GTK window with a WebKit web view on the
// asset server's origin, run until it is closed.

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/window.hpp"

namespace morvane::shell::gtk {
namespace {

std::string random_key() {
  std::random_device source;
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", source());
  return key;
}

// Cookies and local storage outlive a restart, so a sign-in does too.
WebKitWebContext* persistent_context() {
  const auto data = data_folder();
  const auto cache = std::filesystem::path(g_get_user_cache_dir()) / "morvanehub";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

GdkPixbuf* window_icon(const AppContext& context) {
  constexpr int kSide = 32;
  GBytes* pixels = g_bytes_new(context.window_icon.data(), context.window_icon.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide, kSide * 4);
  g_bytes_unref(pixels);
  return icon;
}

std::string open_window(Shell& shell, const ViewAddition& addition) {
  const AppContext& context = shell.host.context();
  if (context.windows.empty()) return "the application context has no window";
  const WindowSettings& settings = context.windows.front();

  WebKitWebContext* web_context = persistent_context();
  save_downloads(web_context, shell);
  WebKitUserContentManager* content = script_bridge(shell);
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, environment("MORVANE_DEVTOOLS") == "1");

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "settings", web_settings, nullptr));
  g_object_unref(web_settings);
  g_object_unref(content);
  g_object_unref(web_context);
  keep_to_origin(shell);
  if (addition) addition(shell);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(window), settings.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width), static_cast<int>(settings.height));
  GdkPixbuf* icon = window_icon(context);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(shell.view, (shell.origin + "/").c_str());
  gtk_widget_show_all(window);
  return {};
}

std::string show_window(WindowHost& host, const ViewAddition& addition) {
  // Never freed: the process ends without unwinding this frame.
  auto* shell = new Shell{.host = host};
  try {
    shell->origin = start_window_server(host);
  } catch (const std::exception& error) {
    return fmt::format("the asset server cannot start: {}", error.what());
  }
  shell->key = random_key();

  if (std::string error = open_window(*shell, addition); !error.empty()) return error;
  host.setup();
  gtk_main();
  // The window is closed: end here, without waiting for running commands.
  _exit(0);
}

}  // namespace

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::filesystem::path data_folder() { return std::filesystem::path(g_get_user_data_dir()) / "morvanehub"; }

void run_window(WindowHost& host, WindowEnd& end, const ViewAddition& addition) {
  if (!gtk_init_check(nullptr, nullptr)) {
    end.no_display = true;
    return;
  }
  end.error = show_window(host, addition);
}

}  // namespace morvane::shell::gtk
