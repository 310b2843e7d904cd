// The window module: one GTK window with a WebKit web view on the asset
// server's origin, and the command bridge between its page script and the
// program, its host (see shell/window_module.hpp).

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef MORVANE_TEST_HOOKS
#include <nlohmann/json.hpp>
#endif

#include "shell/gtk/policy.hpp"
#include "shell/window_module.hpp"

namespace morvane::shell::gtk {
namespace {

constexpr const char* kHandlerName = "morvane";

// Everything the window's signal handlers need. Lives until the process
// ends (closing the window ends it without unwinding).
struct Shell {
  WindowHost& host;
  std::string origin{};
  std::string key{};  // known only to the bridge script in our own top frame
  WebKitWebView* view = nullptr;
#ifdef MORVANE_TEST_HOOKS
  // Automated test runs only: see on_load_changed().
  std::optional<std::string> test_script{};
  std::optional<std::string> test_snapshot{};
#endif
};

std::string random_key() {
  std::random_device source;
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", source());
  return key;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

template <class... Args>
void print(Shell& shell, fmt::format_string<Args...> format, Args&&... args) {
  shell.host.print(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void print_error(Shell& shell, fmt::format_string<Args...> format, Args&&... args) {
  shell.host.print_error(fmt::format(format, std::forward<Args>(args)...));
}

// ---- Answers travel back on the user-interface thread ----

// Owns one reference to the page's pending reply and to the JavaScript
// context its message came in (which makes the answer's value). Commands
// answer on a worker thread, but WebKit objects belong to the user-interface
// thread, so the answer and the last references are handed over to the main
// loop.
class ReplyChannel {
 public:
  ReplyChannel(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() {
    // Reached only when no answer came: just give the reference back.
    if (reply_ != nullptr) post(std::exchange(reply_, nullptr), std::nullopt);
  }

  void answer(bool resolved, std::string payload) {
    post(std::exchange(reply_, nullptr), Answer{resolved, std::move(payload)});
  }

 private:
  struct Answer {
    bool resolved;
    std::string payload;  // JSON text, or the error text
  };
  struct Delivery {
    JSCContext* context;
    WebKitScriptMessageReply* reply;
    std::optional<Answer> answer;
  };

  void post(WebKitScriptMessageReply* reply, std::optional<Answer> answer) {
    if (reply == nullptr) return;
    auto* delivery = new Delivery{context_, reply, std::move(answer)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &deliver, delivery,
                               [](gpointer data) { delete static_cast<Delivery*>(data); });
  }

  static gboolean deliver(gpointer data) {
    auto& delivery = *static_cast<Delivery*>(data);
    if (delivery.answer) {
      if (delivery.answer->resolved) {
        // The bridge script parses the JSON text, as a browser's fetch would.
        JSCValue* value = jsc_value_new_string(delivery.context, delivery.answer->payload.c_str());
        webkit_script_message_reply_return_value(delivery.reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(delivery.reply, delivery.answer->payload.c_str());
      }
    }
    webkit_script_message_reply_unref(delivery.reply);
    g_object_unref(delivery.context);
    return G_SOURCE_REMOVE;
  }

  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

// ---- The command bridge ----

// A property of a message object (undefined when absent).
struct Property {
  Property(JSCValue* object, const char* name) : value(jsc_value_object_get_property(object, name)) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() { g_object_unref(value); }
  std::optional<std::string> text() const {
    if (!jsc_value_is_string(value)) return std::nullopt;
    char* chars = jsc_value_to_string(value);
    std::string copy(chars);
    g_free(chars);
    return copy;
  }
  JSCValue* value;
};

// A value of the page as JSON text; none for undefined, functions and the like.
std::optional<std::string> json_of(JSCValue* value) {
  const std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(value, 0), &g_free);
  if (text == nullptr) return std::nullopt;
  return std::string(text.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // WebKit does not say which frame posted. The key lives only in the bridge
  // script, which runs only in the top frame of a page of our origin (and
  // no other origin can read that frame's closures); the shown page must be
  // ours as well.
  const char* shown = webkit_web_view_get_uri(shell.view);
  if (!jsc_value_is_object(message) || shown == nullptr || !same_origin(shown, shell.origin) ||
      Property(message, "key").text() != shell.key) {
    webkit_script_message_reply_return_error_message(reply, "Calls are accepted only from the application's pages");
    return TRUE;
  }
  const Property name(message, "name");
  const std::optional<std::string> command = name.text();
  if (!command) {
    webkit_script_message_reply_return_error_message(reply, "A call needs a command name");
    return TRUE;
  }
  // The arguments are read by the program: `bytes` when the page sent bytes, else `args`.
  const Property bytes(message, "bytes");
  const bool sends_bytes = !jsc_value_is_undefined(bytes.value);
  PageCall call{.name = *command,
                .bytes = sends_bytes,
                .json = json_of(sends_bytes ? bytes.value : Property(message, "args").value)};
  auto channel = std::make_shared<ReplyChannel>(message, reply);
  shell.host.call(std::move(call), [channel](bool resolved, std::string payload) {
    channel->answer(resolved, std::move(payload));
  });
  return TRUE;
}

// ---- Navigation, permissions, downloads ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& shell = *static_cast<const Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      switch (navigation_verdict(uri == nullptr ? "" : uri, shell.origin)) {
        case Navigation::follow:
          webkit_policy_decision_use(decision);
          break;
        case Navigation::save:
          webkit_policy_decision_download(decision);
          break;
        case Navigation::refuse:
          webkit_policy_decision_ignore(decision);
          break;
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application has one window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      break;
  }
  return FALSE;  // responses: WebKit shows what it can and downloads the rest
}

// The application needs none of the web platform's permissions.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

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

#ifdef MORVANE_TEST_HOOKS
// ---- Test runs (test builds only) ----

// One script run in the page shown, then, when `snapshot` names a PNG path,
// a picture of the window; its answer is printed as
// "MORVANE_TEST_RESULT <label><text>".
struct TestStep {
  Shell* shell;
  std::string label;
  std::string script;
  std::optional<std::string> snapshot;
  std::string result{};
};

void print_test_result(const TestStep& step) {
  print(*step.shell, "MORVANE_TEST_RESULT {}{}", step.label, step.result);
}

void on_test_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TestStep> step(static_cast<TestStep*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface != nullptr) {
    cairo_surface_write_to_png(surface, step->snapshot->c_str());
    cairo_surface_destroy(surface);
  } else {
    print_error(*step->shell, "Snapshot failed: {}", error->message);
    g_error_free(error);
  }
  print_test_result(*step);
}

void on_test_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TestStep> step(static_cast<TestStep*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) {
    char* chars = jsc_value_to_string(value);
    step->result = chars;
    g_free(chars);
    g_object_unref(value);
  } else {
    step->result = fmt::format("error: {}", error->message);
    g_error_free(error);
  }
  if (!step->snapshot) {
    print_test_result(*step);
    return;
  }
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, &on_test_snapshot, step.release());
}

void run_test_step(std::unique_ptr<TestStep> step) {
  WebKitWebView* view = step->shell->view;
  const std::string& script = step->script;
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, &on_test_script_done, step.release());
}

// Automated runs drive the page without a person: MORVANE_TEST_SCRIPT holds
// the body of an async function, run once after the first page load; its
// value is printed as "MORVANE_TEST_RESULT <text>", after a snapshot of the
// window has been written to MORVANE_TEST_SNAPSHOT (a PNG path) when set.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !shell.test_script) return;
  run_test_step(std::make_unique<TestStep>(
      TestStep{.shell = &shell, .label = "", .script = *std::exchange(shell.test_script, std::nullopt),
               .snapshot = shell.test_snapshot}));
}

// With MORVANE_TEST_STEPS naming a named pipe, a test walks the pages step
// by step, across page loads: each line written to it is a JSON object
// {"id", "script", "snapshot"?} run as above and answered by
// "MORVANE_TEST_RESULT <id> <text>".
gboolean on_test_step_line(GIOChannel* input, GIOCondition, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(input, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  if (status != G_IO_STATUS_NORMAL) return G_SOURCE_CONTINUE;
  const nlohmann::json request = nlohmann::json::parse(std::string(line, length), nullptr, /*allow_exceptions=*/false);
  g_free(line);
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (!request.is_object() || !request.contains(key) || !request[key].is_string()) return std::nullopt;
    return request[key].get<std::string>();
  };
  const std::optional<std::string> id = text("id");
  const std::optional<std::string> script = text("script");
  if (!id || !script) {
    print_error(shell, "A test step needs an \"id\" and a \"script\"");
    return G_SOURCE_CONTINUE;
  }
  run_test_step(std::make_unique<TestStep>(
      TestStep{.shell = &shell, .label = *id + " ", .script = *script, .snapshot = text("snapshot")}));
  return G_SOURCE_CONTINUE;
}

void listen_for_test_steps(Shell& shell) {
  const std::optional<std::string> pipe = environment("MORVANE_TEST_STEPS");
  if (!pipe) return;
  // Read and write: the pipe never reads as ended while the test is between two writers.
  const int fd = ::open(pipe->c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    print_error(shell, "Test steps cannot be read from {}", *pipe);
    return;
  }
  GIOChannel* input = g_io_channel_unix_new(fd);
  g_io_channel_set_close_on_unref(input, TRUE);
  g_io_channel_set_encoding(input, nullptr, nullptr);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_test_step_line, &shell);
  g_io_channel_unref(input);
}
#endif

// ---- Building the window ----

// Where the web view keeps its cookies and local storage.
std::filesystem::path data_folder() { return std::filesystem::path(g_get_user_data_dir()) / "morvanehub"; }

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

WebKitUserContentManager* bridge(Shell& shell) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Connected before registering, so no message can arrive unheard.
  const std::string signal = fmt::format("script-message-with-reply-received::{}", kHandlerName);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  const std::string source = shell.host.bridge_script(kHandlerName, shell.origin, shell.key);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

GdkPixbuf* window_icon(const AppContext& context) {
  constexpr int kSide = 32;
  GBytes* pixels = g_bytes_new(context.window_icon.data(), context.window_icon.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide, kSide * 4);
  g_bytes_unref(pixels);
  return icon;
}

std::string open_window(Shell& shell) {
  const AppContext& context = shell.host.context();
  if (context.windows.empty()) return "the application context has no window";
  const WindowSettings& settings = context.windows.front();

  WebKitWebContext* web_context = persistent_context();
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), &shell);
  WebKitUserContentManager* content = bridge(shell);
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, environment("MORVANE_DEVTOOLS") == "1");

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "settings", web_settings, nullptr));
  g_object_unref(web_settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
#ifdef MORVANE_TEST_HOOKS
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
#endif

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

// The web view keeps local storage per origin, port included, so the window
// keeps one port across runs: the one the system gave it on its first run,
// remembered beside the web view's data. When another program holds it, a
// fresh one is taken and remembered instead. Answers the server's origin.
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

std::string run_window(WindowHost& host) {
  // Never freed: the process ends without unwinding this frame.
  auto* shell = new Shell{.host = host};
  try {
    shell->origin = start_window_server(host);
  } catch (const std::exception& error) {
    return fmt::format("the asset server cannot start: {}", error.what());
  }
  shell->key = random_key();
#ifdef MORVANE_TEST_HOOKS
  shell->test_script = environment("MORVANE_TEST_SCRIPT");
  shell->test_snapshot = environment("MORVANE_TEST_SNAPSHOT");
#endif

  if (std::string error = open_window(*shell); !error.empty()) return error;
#ifdef MORVANE_TEST_HOOKS
  listen_for_test_steps(*shell);
#endif
  host.setup();
  gtk_main();
  // The window is closed: end here, without waiting for running commands.
  _exit(0);
}

}  // namespace
}  // namespace morvane::shell::gtk

// The module's one exported symbol (see window.map).
extern "C" void morvane_window_run(morvane::shell::WindowHost& host, morvane::shell::WindowEnd& end) {
  static_assert(std::is_same_v<decltype(morvane_window_run), morvane::shell::WindowEntry>);
  if (!gtk_init_check(nullptr, nullptr)) {
    end.no_display = true;
    return;
  }
  end.error = morvane::shell::gtk::run_window(host);
}
