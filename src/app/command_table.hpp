#pragma once
// The command table: the shell hands every page call to `dispatch_command`,
// which starts the named command's task on the process-wide runtime. The task
// reads the arguments, runs the body and answers the call exactly once.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/arguments.hpp"
#include "core/runtime.hpp"

namespace morvane::app {

// The call resolves with the value that `json` (compact JSON) describes.
struct Resolved {
  std::string json;
};
// The call rejects with `error`, the text as the body or the argument
// reading worded it.
struct Rejected {
  std::string error;
};
using CommandAnswer = std::variant<Resolved, Rejected>;

// The call's answer channel; called once, on a runtime worker thread.
using Reply = std::function<void(CommandAnswer)>;

// Every command the pages may call. Only those in `command_table()` are
// served so far; calls of the others are refused like unknown names.
inline constexpr std::array<std::string_view, 22> kCommandNames{
    "import_tally_data",
    "import_tally_report_data",
    "check_tally_status",
    "extract_tally_statistics",
    "extract_trial_balance",
    "extract_profit_loss",
    "extract_balance_sheet",
    "extract_report_data",
    "extract_bills",
    "extract_ratio_analysis",
    "get_trial_balance_data",
    "get_profit_loss_data",
    "get_ratio_analysis_data",
    "get_report_data",
    "get_bills_data",
    "run_query",
    "generate_financial_insights",
    "get_saved_insights",
    "get_sync_status",
    "sync_to_clickhouse",
    "check_clickhouse_status",
    "init_sqlite_database",
};

// One command: `run` reads the arguments, awaits the body and gives its
// success value as compact JSON; any failure is thrown, its what() being the
// error text the call rejects with.
struct Command {
  std::string_view name;
  core::Task<std::string> (*run)(Arguments arguments);
};

// The commands served, each under one of kCommandNames.
std::span<const Command> command_table();

// The command whose name equals `name` byte for byte, or null.
const Command* find_command(std::string_view name);

// The runtime that runs every command task: created on first use and never
// shut down, so that closing the window abandons running tasks at once.
core::Runtime& app_runtime();

// Starts the command's task on app_runtime() and returns at once. Every
// outcome, a thrown fault included, answers through `reply`.
void start_command_task(Command command, CommandArgs args, Reply reply);

// The shell's invoke handler. True: the call now belongs to its task, which
// answers it. False: the name is none of ours and the call is dropped; the
// shell rejects it with "Command {} not found".
bool dispatch_command(std::string_view name, CommandArgs args, Reply reply);

}  // namespace morvane::app
