#include "app/command_table.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "app/database_commands.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "database/clickhouse/query.hpp"
#include "tally/import_command.hpp"
#include "tally/transport.hpp"

namespace morvane::app {
namespace {

// Each runner reads its command's arguments in the order of the body's
// parameters; the first that fails throws before the body starts.

core::Task<std::string> run_import_tally_data(Arguments arguments) {
  auto request = arguments.request<tally::ImportRequest>("request");
  const core::Json answer = co_await tally::import_tally_data(std::move(request));
  co_return core::write_json(answer);
}

core::Task<std::string> run_check_tally_status([[maybe_unused]] Arguments arguments) {
  const tally::TallyStatus status = co_await tally::check_tally_status();
  co_return core::write_json(status);
}

core::Task<std::string> run_run_query(Arguments arguments) {
  auto request = arguments.request<clickhouse::QueryRequest>("queryRequest");
  const clickhouse::QueryResponse response = co_await clickhouse::run_query(std::move(request));
  co_return core::write_json(response);
}

core::Task<std::string> run_get_sync_status(Arguments arguments) {
  auto client_id = arguments.text("clientId");
  auto firm_id = arguments.text("firmId");
  const core::Json answer = co_await get_sync_status(std::move(client_id), std::move(firm_id));
  co_return core::write_json(answer);
}

core::Task<std::string> run_sync_to_clickhouse(Arguments arguments) {
  auto client_id = arguments.text("clientId");
  auto firm_id = arguments.text("firmId");
  const core::Json answer = co_await sync_to_clickhouse(std::move(client_id), std::move(firm_id));
  co_return core::write_json(answer);
}

core::Task<std::string> run_check_clickhouse_status([[maybe_unused]] Arguments arguments) {
  const core::Json answer = co_await check_clickhouse_status();
  co_return core::write_json(answer);
}

core::Task<std::string> run_init_sqlite_database([[maybe_unused]] Arguments arguments) {
  const std::string text = co_await init_sqlite_database();
  co_return core::write_json(core::Json(text));
}

constexpr std::array kCommands{
    Command{"import_tally_data", &run_import_tally_data},
    Command{"check_tally_status", &run_check_tally_status},
    Command{"run_query", &run_run_query},
    Command{"get_sync_status", &run_get_sync_status},
    Command{"sync_to_clickhouse", &run_sync_to_clickhouse},
    Command{"check_clickhouse_status", &run_check_clickhouse_status},
    Command{"init_sqlite_database", &run_init_sqlite_database},
};

constexpr bool is_command_name(std::string_view name) {
  return std::ranges::find(kCommandNames, name) != kCommandNames.end();
}
static_assert(std::ranges::all_of(kCommands, is_command_name, &Command::name));

core::Task<void> run_command_task(Command command, CommandArgs args, Reply reply) {
  CommandAnswer answer;
  try {
    auto task = command.run(Arguments(command.name, std::move(args)));
    std::string json = co_await std::move(task);
    answer = Resolved{std::move(json)};
  } catch (const std::exception& error) {
    answer = Rejected{error.what()};
  } catch (...) {
    answer = Rejected{fmt::format("Command {} ended by an unexpected fault", command.name)};
  }
  reply(std::move(answer));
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

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  const auto found = std::ranges::find(kCommands, name, &Command::name);
  return found == kCommands.end() ? nullptr : &*found;
}

core::Runtime& app_runtime() {
  // Deliberately never destroyed: at exit nothing waits for running tasks.
  static core::Runtime* const runtime = new core::Runtime();
  return *runtime;
}

void start_command_task(Command command, CommandArgs args, Reply reply) {
  core::asio::co_spawn(app_runtime().executor(), run_command_task(command, std::move(args), std::move(reply)),
                       [name = command.name](const std::exception_ptr& fault) {
                         if (fault) report_fault(name, fault);
                       });
}

bool dispatch_command(std::string_view name, CommandArgs args, Reply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  start_command_task(*command, std::move(args), std::move(reply));
  return true;
}

}  // namespace morvane::app
