// The window module's test variant: the window as it is, driven by the
// window tests without a person. It runs scripts in the page shown and takes
// pictures of the window:
//
// - MORVANE_TEST_SCRIPT holds the body of an async function, run once after
//   the first page load; its value is printed as "MORVANE_TEST_RESULT <text>",
//   after a snapshot of the window has been written to MORVANE_TEST_SNAPSHOT
//   (a PNG path) when set.
// - With MORVANE_TEST_STEPS naming a named pipe, a test walks the pages step
//   by step, across page loads: each line written to it is a JSON object
//   {"id", "script", "snapshot"?} run as above and answered by
//   "MORVANE_TEST_RESULT <id> <text>".

#include <fcntl.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "shell/gtk/window.hpp"
#include "shell/window_module.hpp"

namespace morvane::shell::gtk {
namespace {

// What drives the window; lives as long as the window.
struct Driver {
  Shell& shell;
  std::optional<std::string> script;    // the first page load's, until it runs
  std::optional<std::string> snapshot;  // its picture's path
};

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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& driver = *static_cast<Driver*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !driver.script) return;
  run_test_step(std::make_unique<TestStep>(TestStep{.shell = &driver.shell,
                                                    .label = "",
                                                    .script = *std::exchange(driver.script, std::nullopt),
                                                    .snapshot = driver.snapshot}));
}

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

void drive(Shell& shell) {
  // Never freed, as the window is not.
  auto* driver = new Driver{
      .shell = shell, .script = environment("MORVANE_TEST_SCRIPT"), .snapshot = environment("MORVANE_TEST_SNAPSHOT")};
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), driver);
  listen_for_test_steps(shell);
}

}  // namespace
}  // namespace morvane::shell::gtk

// The module's one exported symbol (see src/shell/gtk/window.map).
extern "C" void morvane_window_run(morvane::shell::WindowHost& host, morvane::shell::WindowEnd& end) {
  static_assert(std::is_same_v<decltype(morvane_window_run), morvane::shell::WindowEntry>);
  morvane::shell::gtk::run_window(host, end, &morvane::shell::gtk::drive);
}
