#include "app/command_table.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "ai_insights/commands.hpp"
#include "analytics/commands.hpp"
#include "core/memory.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "reports/commands.hpp"
#include "reports/database_commands.hpp"
#include "tally/commands.hpp"

namespace morvane::app {
namespace {

core::Task<void> run_command_task(const seam::Services& services, const seam::Command& command, CommandArgs args,
                                  Reply reply) {
  auto run = core::outcome(command.run(services, command, seam::Arguments(command.name, std::move(args))));
  auto json = co_await std::move(run);
  if (json) {
    reply(Resolved{std::move(json).value()});
  } else if (json.error().described()) {
    reply(Rejected{json.error().text()});
  } else {
    reply(Rejected{fmt::format("Command {} ended by an unexpected fault", command.name)});
  }
  // A command that handled a large answer (an import, a query) has released it by now.
  core::give_back_memory();
}

// Only the answer channel itself can throw out of a task; the call cannot be
// answered any more, but the fault is not dropped unseen.
void report_fault(std::string_view command, const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    core::out::eprint("Command {} could not answer: {}", command, error.what());
  } catch (...) {
    core::out::eprint("Command {} could not answer: unknown fault", command);
  }
}

}  // namespace

std::vector<seam::Command> join_command_lists(std::initializer_list<std::span<const seam::Command>> lists) {
  std::vector<seam::Command> table;
  for (const auto list : lists) {
    for (const auto& command : list) {
      if (std::ranges::find(table, command.name, &seam::Command::name) != table.end()) {
        throw std::logic_error(fmt::format("command {} is declared twice", command.name));
      }
      table.push_back(command);
    }
  }
  return table;
}

std::span<const seam::Command> command_table() {
  static const std::vector<seam::Command> table =
      join_command_lists({tally::commands(), analytics::commands(), reports::commands(), ai_insights::commands(),
                          reports::database_commands()});
  return table;
}

const seam::Command* find_command(std::string_view name) {
  const auto table = command_table();
  const auto found = std::ranges::find(table, name, &seam::Command::name);
  return found == table.end() ? nullptr : &*found;
}

core::Json command_manifest() {
  core::Json commands = core::Json::array();
  for (const auto& command : command_table()) {
    core::Json described = command.describe(command);
    described["name"] = command.name;
    commands.push_back(std::move(described));
  }
  return {{"commands", std::move(commands)}};
}

void start_command_task(const seam::Services& services, const seam::Command& command, CommandArgs args, Reply reply) {
  core::asio::co_spawn(services.runtime.executor(),
                       run_command_task(services, command, std::move(args), std::move(reply)),
                       [name = command.name](const std::exception_ptr& fault) {
                         if (fault) report_fault(name, fault);
                       });
}

bool dispatch_command(const seam::Services& services, std::string_view name, CommandArgs args, Reply reply) {
  const seam::Command* command = find_command(name);
  if (command == nullptr) return false;
  start_command_task(services, *command, std::move(args), std::move(reply));
  return true;
}

}  // namespace morvane::app
