#pragma once
// The command table: the shell hands every page call to `dispatch_command`,
// which starts the named command's task on the services' runtime. The task
// reads the arguments, runs the body and answers the call exactly once. The
// table only collects the commands that the feature modules declare.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "seam/command.hpp"

namespace morvane::app {

using seam::BytesPayload;
using seam::CommandArgs;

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

// The commands served: the lists of the feature modules, each command under
// one of kCommandNames, no name twice.
std::span<const seam::Command> command_table();

// The command whose name equals `name` byte for byte, or null.
const seam::Command* find_command(std::string_view name);

// Every command served, with its arguments as data (for the front-end's
// command map): {"commands": [{name, arguments}], "names": kCommandNames}.
core::Json command_manifest();

// Starts the command's task on the services' runtime and returns at once.
// Every outcome, a thrown fault included, answers through `reply`. The
// services and the command outlive the task.
void start_command_task(const seam::Services& services, const seam::Command& command, CommandArgs args, Reply reply);

// The shell's invoke handler. True: the call now belongs to its task, which
// answers it. False: the name is none of ours and the call is dropped; the
// shell rejects it with "Command {} not found".
bool dispatch_command(const seam::Services& services, std::string_view name, CommandArgs args, Reply reply);

}  // namespace morvane::app
