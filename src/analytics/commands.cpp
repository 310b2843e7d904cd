/*
 * Connects the command layer to the analytics server and the local database. Work on the server
 * starts from a Context made out of the services, while the sync status is read through a locked
 * database pool. Local database failures are thrown with a prefix naming the step that failed, but
 * an unreachable server is reported as a normal answer with success set to false.
 */
#include "analytics/commands.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "analytics/query.hpp"
#include "core/error.hpp"
#include "core/outcome.hpp"
#include "store/sync_status.hpp"

namespace morvane::analytics {
namespace {

core::Task<QueryResponse> run_query_command(const seam::Services& services, QueryRequest request) {
  // Awaiting the query here, instead of handing its task back, keeps context alive until the query
  // has ended.
  const Context context = analytics_context(services);
  auto query = run_query(context, std::move(request));
  co_return co_await std::move(query);
}

constexpr std::array kCommands{
    seam::declare<&run_query_command>("run_query", "queryRequest"),
};

}  // namespace

Context analytics_context(const seam::Services& services) {
  return Context{services.settings, services.timing, services.clock};
}

core::Task<store::DbPool> command_pool(store::LocalStore& store) {
  auto get_pool = core::outcome(store.get_db_pool());
  auto pool = co_await std::move(get_pool);
  if (!pool) throw core::Error(fmt::format("Failed to get database pool: {}", pool.error().text()));
  co_return std::move(pool).value();
}

core::Task<std::string> init_sqlite_database(const seam::Services& services) {
  auto init = core::outcome(services.store.init_database());
  if (const auto pool = co_await std::move(init); !pool) {
    throw core::Error(fmt::format("Failed to initialize SQLite database: {}", pool.error().text()));
  }
  co_return "SQLite database initialized successfully";
}

core::Task<core::Json> get_sync_status(const seam::Services& services, std::string client_id, std::string firm_id) {
  auto get_pool = command_pool(services.store);
  auto pool = co_await std::move(get_pool);
  auto lock = co_await pool.lock();
  // The lambda borrows the lock and both ids. The ids are taken by value, so they live in this
  // coroutine and outlast the await.
  auto fetch = core::outcome(
      services.runtime.blocking([&] { return store::read_sync_statuses(lock.pool(), client_id, firm_id); }));
  auto rows = co_await std::move(fetch);
  if (!rows) throw core::Error(fmt::format("Failed to fetch sync status: {}", rows.error().text()));

  // Each record becomes an object first, so its keys come out ascending like
  // those of the answer around it.
  core::Json tables = core::Json::array();
  // Without rows the loop adds nothing and the answer carries an empty array.
  for (const auto& row : *rows) tables.push_back(core::to_json_value(row));
  core::Json answer;
  answer["success"] = true;
  answer["tables"] = std::move(tables);
  co_return answer;
}

core::Task<core::Json> check_clickhouse_status(const seam::Services& services) {
  const Context context = analytics_context(services);
  auto probe = clickhouse_is_available(context);
  const bool online = co_await std::move(probe);
  core::Json answer;
  // Both fields come from the same flag, so the message and success agree.
  answer["message"] = online ? "ClickHouse is online" : "ClickHouse is offline";
  answer["success"] = online;
  co_return answer;
}

std::span<const seam::Command> commands() { return kCommands; }

}  // namespace morvane::analytics
