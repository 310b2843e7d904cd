// The choice between the window and browser mode, and the program's side of
// the window: loading its module and answering what the module asks.

#include "shell/shell.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/out.hpp"
#include "shell/window_module.hpp"

#ifndef MORVANE_WINDOW_MODULE
#error "MORVANE_WINDOW_MODULE (the window module's file name) comes from the build"
#endif

namespace morvane::shell {
namespace {

bool environment_has(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The call's arguments: `bytes` (numbers 0..255) as a raw payload, else the
// arguments as JSON (null when they have none or cannot be read). None when
// the bytes are not such numbers.
std::optional<app::CommandArgs> arguments_of(const PageCall& call) {
  std::optional<core::Json> value;
  if (call.json) {
    try {
      value = core::read_json(*call.json);
    } catch (const core::Json::exception&) {
      // no value
    }
  }
  if (!call.bytes) return value.value_or(core::Json());
  if (!value || !value->is_array()) return std::nullopt;
  app::BytesPayload payload;
  for (const core::Json& number : *value) {
    if (!number.is_number_unsigned() || number.get<unsigned>() > 255) return std::nullopt;
    payload.bytes.push_back(static_cast<std::uint8_t>(number.get<unsigned>()));
  }
  return payload;
}

class ProgramWindowHost final : public WindowHost {
 public:
  ProgramWindowHost(const ShellConfig& config, const AppContext& context) : config_(config), context_(context) {}

  const AppContext& context() const override { return context_; }

  std::string start_server(std::uint16_t port) override {
    server_ = std::make_unique<AssetServer>(context_, std::nullopt, port);
    return server_->origin();
  }

  std::string bridge_script(std::string_view handler, std::string_view origin, std::string_view key) override {
    // Runs at document start, before any page script can replace
    // window.webkit or the bridge.
    return fmt::format(R"js((() => {{
  if (window.location.origin !== {origin}) return;
  const channel = window.webkit.messageHandlers[{handler}];
  const key = {key};
  // async: arguments that cannot be posted reject the call rather than throw.
  // A failed call rejects with the back-end's error text itself, as the
  // browser bridge does, not with an Error wrapped around it.
  const invoke = async (name, args) => {{
    const call = {{ key, name: String(name) }};
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {{
      // Typed arrays reach the shell as plain objects: bytes go as numbers.
      call.bytes = Array.from(new Uint8Array(args.buffer ?? args, args.byteOffset ?? 0, args.byteLength));
    }} else {{
      call.args = args === undefined ? {{}} : args;
    }}
    let answer;
    try {{
      answer = await channel.postMessage(call);
    }} catch (error) {{
      throw error instanceof Error ? error.message : String(error);
    }}
    return JSON.parse(answer);
  }};
  Object.defineProperty(window, "__MORVANE__", {{ value: Object.freeze({{ invoke }}) }});
}})();)js",
                       fmt::arg("origin", core::write_json(core::Json(origin))),
                       fmt::arg("handler", core::write_json(core::Json(handler))),
                       fmt::arg("key", core::write_json(core::Json(key))));
  }

  void call(PageCall call, PageAnswer answer) override {
    std::optional<app::CommandArgs> args = arguments_of(call);
    if (!args) {
      answer(false, "A call's bytes must be numbers from 0 to 255");
      return;
    }
    call_command(config_, call.name, std::move(*args), page_reply(std::move(answer)));
  }

  void setup() override { config_.setup(); }
  void print(std::string_view line) override { core::out::line(line); }
  void print_error(std::string_view line) override { core::out::error_line(line); }

 private:
  const ShellConfig& config_;
  const AppContext& context_;
  std::unique_ptr<AssetServer> server_{};
};

// The window module's entry point, or why there is none. The module is
// looked for only beside the program itself, never on a search path that
// someone else could put a file of the same name into.
struct WindowModule {
  WindowEntry* entry = nullptr;
  std::string failure{};
};

WindowModule load_window_module() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {.failure = fmt::format("the program's own path is unknown: {}", error.message())};
  const std::filesystem::path module = program.parent_path() / MORVANE_WINDOW_MODULE;
  // Kept loaded for the rest of the run, also when the display cannot be opened.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {.failure = dlerror()};
  auto* entry = reinterpret_cast<WindowEntry*>(dlsym(handle, kWindowEntry));
  if (entry == nullptr) return {.failure = dlerror()};
  return {.entry = entry};
}

}  // namespace

std::string run(const ShellConfig& config, AppContext context, Mode mode) {
  if (mode == Mode::window) {
    if (!environment_has("DISPLAY") && !environment_has("WAYLAND_DISPLAY")) {
      core::out::error_line("No display (DISPLAY or WAYLAND_DISPLAY): serving in browser mode instead");
    } else if (const WindowModule window = load_window_module(); window.entry == nullptr) {
      core::out::eprint("The window cannot be loaded ({}): serving in browser mode instead", window.failure);
    } else {
      // While the window lives, the module does not come back.
      ProgramWindowHost host(config, context);
      WindowEnd end;
      window.entry(host, end);
      if (!end.no_display) return end.error;
      core::out::error_line("The display cannot be opened: serving in browser mode instead");
    }
  }
  return serve(config, std::move(context));
}

}  // namespace morvane::shell
