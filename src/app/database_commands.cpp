/*
 * Bodies of the database commands and the table that declares them to the command layer. Each body
 * is a coroutine that awaits the store, the runtime or the analytics client. Failures are first
 * caught as values, then thrown again as core::Error with a prefix naming the step that failed.
 * The two bodies that take a client and a firm get the pool first, then its lock, and work through
 * lock.pool() until they end.
 */
#include "app/database_commands.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/records.hpp"
#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "database/clickhouse/client.hpp"
#include "database/clickhouse/sync.hpp"
#include "database/commands.hpp"
#include "database/sqlite/db_pool.hpp"
#include "database/sqlite/sync_status.hpp"
#include "reports/report_sync.hpp"
#include "tally/config.hpp"

namespace morvane::app {
namespace {

constexpr unsigned kSyncAttempts = 3;

// Shared by the bodies that lock the pool, so that both word a missing pool alike.
// init_sqlite_database goes to the store itself because its error text differs.
core::Task<database::DbPool> command_pool(database::LocalStore& store) {
  auto get_pool = core::outcome(store.get_db_pool());
  auto pool = co_await std::move(get_pool);
  if (!pool) throw core::Error(fmt::format("Failed to get database pool: {}", pool.error().text()));
  co_return std::move(pool).value();
}

// The whole parsed export configuration; its settings map is dropped, the
// sync does not use it.
core::Json load_export_document() {
  // The load runs synchronously inside the calling coroutine, and a throw from it becomes a value
  // here so that the prefix can be added.
  auto config = core::attempt([] { return tally::load_tally_config(); });
  if (!config) throw core::Error(fmt::format("Failed to load Tally config: {}", config.error().text()));
  return std::move(config->document);
}

}  // namespace

// The pool is only tested and its handle dropped.
core::Task<std::string> init_sqlite_database(const seam::Services& services) {
  auto init = core::outcome(services.store.init_database());
  if (const auto pool = co_await std::move(init); !pool) {
    throw core::Error(fmt::format("Failed to initialize SQLite database: {}", pool.error().text()));
  }
  co_return "SQLite database initialized successfully";
}

// The identifiers are taken by value so that the coroutine's own frame holds them across every
// suspension.
core::Task<core::Json> get_sync_status(const seam::Services& services, std::string client_id, std::string firm_id) {
  auto get_pool = command_pool(services.store);
  auto pool = co_await std::move(get_pool);
  auto lock = co_await pool.lock();
  // The lambda refers to `lock` and both identifiers in this frame, so the read must be awaited
  // before the body may end.
  auto fetch = core::outcome(
      services.runtime.blocking([&] { return database::read_sync_statuses(lock.pool(), client_id, firm_id); }));
  auto rows = co_await std::move(fetch);
  if (!rows) throw core::Error(fmt::format("Failed to fetch sync status: {}", rows.error().text()));

  // Each record becomes an object first, so its keys come out ascending like
  // those of the answer around it.
  core::Json tables = core::Json::array();
  for (const auto& row : *rows) tables.push_back(core::to_json_value(row));
  core::Json answer;
  // No matching rows is still a success, with an empty `tables` array.
  answer["success"] = true;
  answer["tables"] = std::move(tables);
  co_return answer;
}

// Being offline is an answer, not an error: the call resolves with success false.
core::Task<core::Json> check_clickhouse_status(const seam::Services& services) {
  const clickhouse::Context context = database::analytics_context(services);
  auto probe = clickhouse::clickhouse_is_available(context);
  const bool online = co_await std::move(probe);
  core::Json answer;
  answer["message"] = online ? "ClickHouse is online" : "ClickHouse is offline";
  answer["success"] = online;
  co_return answer;
}

core::Task<core::Json> sync_to_clickhouse(const seam::Services& services, std::string client_id, std::string firm_id) {
  // Blanks are not trimmed: only a text of length zero is empty.
  if (client_id.empty()) {
    // With both identifiers empty only this one is reported, as the throw ends the body.
    core::out::line("WARNING: client_id is empty!");
    throw core::Error("client_id parameter is empty");
  }
  if (firm_id.empty()) {
    core::out::line("WARNING: firm_id is empty!");
    throw core::Error("firm_id parameter is empty");
  }
  core::out::line("Attempting to get database pool...");
  auto get_pool = command_pool(services.store);
  auto pool = co_await std::move(get_pool);

  // Held from before the configuration is read to the end of the sync, its
  // uploads and pauses included: sync_pending_tables relies on it.
  auto lock = co_await pool.lock();
  core::Json document = load_export_document();
  const clickhouse::Context context = database::analytics_context(services);
  // The report copies that their extractions could not make go with the
  // configured tables of the pair.
  clickhouse::PairTables report_tables = [&services, &pool = lock.pool()](const database::ClientFirm& pair) {
    // Works on the pool this run has already locked. The captured references hold because the sync
    // is awaited while `lock` is alive.
    return reports::sync_report_tables(services, pool, pair.client_id, pair.firm_id);
  };
  // `document` and both identifiers are moved from here on, so nothing below may read them.
  auto sync = core::outcome(clickhouse::sync_pending_tables(context, services.runtime, lock.pool(),
                                                            std::move(document), std::move(client_id),
                                                            std::move(firm_id), kSyncAttempts,
                                                            std::move(report_tables)));
  const auto failed = co_await std::move(sync);
  // This tests whether the sync itself broke off; tables that failed are the value inside,
  // examined next.
  if (!failed) throw core::Error(fmt::format("Failed to sync to ClickHouse: {}", failed.error().text()));

  core::Json answer;
  if (failed->empty()) {
    answer["message"] = "Sync to ClickHouse initiated successfully";
    answer["success"] = true;
  } else {
    // If tables a and b failed, the message ends in "failed for a, b" and the call still resolves.
    answer["message"] = fmt::format("Sync to ClickHouse failed for {}", fmt::join(*failed, ", "));
    answer["success"] = false;
  }
  co_return answer;
}

namespace {

// Argument names stand in the order of the body's parameters after `services`: clientId, then
// firmId.
constexpr std::array kCommands{
    seam::declare<&get_sync_status, "SyncStatusAnswer">("get_sync_status", "clientId", "firmId"),
    seam::declare<&sync_to_clickhouse, "StatusAnswer">("sync_to_clickhouse", "clientId", "firmId"),
    seam::declare<&check_clickhouse_status, "StatusAnswer">("check_clickhouse_status"),
    seam::declare<&init_sqlite_database>("init_sqlite_database"),
};

}  // namespace

// The span stays valid for the whole run, since kCommands has static storage.
std::span<const seam::Command> database_commands() { return kCommands; }

}  // namespace morvane::app
