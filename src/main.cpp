// MorvaneHub start-up: builds the application context on a thread of its
// own, then hands the program's two hooks and the context to the shell.
//
//   morvane-hub          the window (browser mode when there is no display)
//   morvane-hub --serve  browser mode: no window; the front-end and the
//                        command endpoint on 127.0.0.1 until SIGINT/SIGTERM
//
// MORVANE_HOSTED_URL and MORVANE_HOSTED_ANON_KEY, when set, point the pages at
// another hosted sign-in service than the build's;
// MORVANE_SQL_EDITOR_ALLOWED_EMAILS (comma-separated) names the users whom the
// pages let into the SQL editor (nobody when unset);
// MORVANE_TALLY_IDLE_TIMEOUT (whole seconds) how long a report or a table
// export may go without a byte of Tally's answer;
// MORVANE_TALLY_REPORT_MAX_BYTES and MORVANE_READ_BACK_MAX_BYTES the most
// bytes of a report's answer from Tally and of a read-back's from the
// analytics server (read at each use);
// MORVANE_REPORT_LINE_MAX_BYTES the longest line of a report answer that is
// read (a report with a longer one fails); MORVANE_TALLY_EXPORT_TIMEOUT
// (whole seconds) and MORVANE_TALLY_EXPORT_MAX_BYTES the ceilings of a table
// export's answer, read at each import.

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/time.hpp"
#include "seam/services.hpp"
#include "shell/app_context.hpp"
#include "shell/shell.hpp"
#include "store/db_pool.hpp"
#include "tally/transport.hpp"

namespace {

using morvane::core::out::eprint;
namespace shell = morvane::shell;

// The generated context is large and built by deep code: a stack of its own
// rather than the platform's default.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextOutcome {
  std::optional<shell::AppContext> context;
  std::string fault;
};

// Body of the context thread: builds the context and nothing else.
void* run_context_thread(void* outcome_slot) {
  auto& outcome = *static_cast<ContextOutcome*>(outcome_slot);
  try {
    outcome.context = shell::generate_app_context();
  } catch (const std::exception& error) {
    outcome.fault = error.what();
  } catch (...) {
    outcome.fault = "unknown fault";
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& message) {
  morvane::core::out::error_line(message);
  std::_Exit(101);
}

// The shell's settings, read once at start-up: the hosted sign-in service's
// address and public key, which replace the build's values when set, and the
// SQL editor's allow-list.
void apply_shell_settings(shell::AppContext& context, const morvane::core::Settings& settings) {
  const auto given = [&](std::string_view name) {
    std::optional<std::string> value = settings.get(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  try {
    shell::use_hosted_service(context, given("MORVANE_HOSTED_URL").value_or(context.hosted_url),
                              given("MORVANE_HOSTED_ANON_KEY").value_or(context.hosted_anon_key));
  } catch (const std::exception& error) {
    fail(error.what());
  }
  context.sql_editor_allowed_emails =
      shell::read_email_list(settings.get("MORVANE_SQL_EDITOR_ALLOWED_EMAILS").value_or(""));
}

// Every pause and time-out at its default, but Tally's idle time-out when
// its setting is given; a malformed setting stops the start.
morvane::core::Timing read_timing(const morvane::core::Settings& settings) {
  morvane::core::Timing timing;
  try {
    if (const auto idle = morvane::tally::tally_idle_timeout(settings)) timing.tally_idle_timeout = *idle;
  } catch (const std::exception& error) {
    fail(error.what());
  }
  return timing;
}

shell::AppContext build_context() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  ContextOutcome outcome;
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &run_context_thread, &outcome);
  pthread_attr_destroy(&attributes);
  if (created != 0) fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(created)));
  pthread_setname_np(thread, "app-context-gen");
  pthread_join(thread, nullptr);
  if (!outcome.context) fail("The generated application context failed during its creation: " + outcome.fault);
  return std::move(*outcome.context);
}

}  // namespace

int main(int argc, char** argv) {
  shell::Mode mode = shell::Mode::window;
  if (argc == 2 && std::string_view(argv[1]) == "--serve") {
    mode = shell::Mode::browser;
  } else if (argc != 1) {
    morvane::core::out::error_line("usage: morvane-hub [--serve]");
    return 2;
  }

  // The one set of services of the whole run. None is ever torn down: the
  // shell ends the process without coming back, abandoning running tasks.
  const morvane::core::Settings settings = morvane::core::Settings::environment();
  morvane::store::LocalStore store(settings);
  morvane::core::Runtime runtime;
  const morvane::seam::Services services{.store = store,
                                         .runtime = runtime,
                                         .clock = morvane::core::system_clock(),
                                         .settings = settings,
                                         .timing = read_timing(settings)};

  const shell::ShellConfig config{
      .invoke =
          [&services](std::string_view name, morvane::app::CommandArgs args, morvane::app::Reply reply) {
            return morvane::app::dispatch_command(services, name, std::move(args), std::move(reply));
          },
      .setup = [&services] { morvane::app::setup_app(services); }};
  shell::AppContext context = build_context();
  apply_shell_settings(context, settings);
  const std::string error = shell::run(config, std::move(context), mode);
  eprint("MorvaneHub could not start: {}", error);
  return 101;
}
