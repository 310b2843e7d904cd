#pragma once
// The command table: the shell hands every page call to `dispatch_command`,
// which starts the named command's task on the services' runtime. The task
// reads the arguments, runs the body and answers the call exactly once. The
// table only collects the commands that the feature modules declare.

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The commands served: the union of the feature modules' lists, which
// declare every name; built on first use, never changed afterwards.
std::span<const seam::Command> command_table();

// The lists joined in order. Throws std::logic_error when a name is declared
// twice.
std::vector<seam::Command> join_command_lists(std::initializer_list<std::span<const seam::Command>> lists);

// The command whose name equals `name` byte for byte, or null.
const seam::Command* find_command(std::string_view name);

// Every command served, with its arguments and result as data:
// {"commands": [{name, arguments, result}]}. The command-manifest tool
// writes it to frontend/src/lib/command-manifest.json, from which the
// front-end's command map is generated.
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
