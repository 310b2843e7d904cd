#include "reports/database_commands.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analytics/commands.hpp"
#include "analytics/sync.hpp"
#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "reports/report_sync.hpp"
#include "store/db_pool.hpp"
#include "tally/config.hpp"

namespace morvane::reports {
namespace {

constexpr unsigned kSyncAttempts = 3;

// The whole parsed export configuration; its settings map is dropped, the
// sync does not use it.
core::Json load_export_document() {
  auto config = core::attempt([] { return tally::load_tally_config(); });
  if (!config) throw core::Error(fmt::format("Failed to load Tally config: {}", config.error().text()));
  return std::move(config->document);
}

}  // namespace

core::Task<core::Json> sync_to_clickhouse(const seam::Services& services, std::string client_id, std::string firm_id) {
  // Blanks are not trimmed: only a text of length zero is empty.
  if (client_id.empty()) {
    core::out::line("WARNING: client_id is empty!");
    throw core::Error("client_id parameter is empty");
  }
  if (firm_id.empty()) {
    core::out::line("WARNING: firm_id is empty!");
    throw core::Error("firm_id parameter is empty");
  }
  core::out::line("Attempting to get database pool...");
  auto get_pool = analytics::command_pool(services.store);
  auto pool = co_await std::move(get_pool);

  // Held from before the configuration is read to the end of the sync, its
  // uploads and pauses included: sync_pending_tables relies on it.
  auto lock = co_await pool.lock();
  core::Json document = load_export_document();
  const analytics::Context context = analytics::analytics_context(services);
  // The report copies that their extractions could not make go with the
  // configured tables of the pair.
  analytics::PairTables report_tables = [&services, &pool = lock.pool()](const store::ClientFirm& pair) {
    return sync_report_tables(services, pool, pair.client_id, pair.firm_id);
  };
  auto sync = core::outcome(analytics::sync_pending_tables(context, services.runtime, lock.pool(), std::move(document),
                                                           std::move(client_id), std::move(firm_id), kSyncAttempts,
                                                           std::move(report_tables)));
  const auto failed = co_await std::move(sync);
  if (!failed) throw core::Error(fmt::format("Failed to sync to ClickHouse: {}", failed.error().text()));

  core::Json answer;
  if (failed->empty()) {
    answer["message"] = "Sync to ClickHouse initiated successfully";
    answer["success"] = true;
  } else {
    answer["message"] = fmt::format("Sync to ClickHouse failed for {}", fmt::join(*failed, ", "));
    answer["success"] = false;
  }
  co_return answer;
}

namespace {

constexpr std::array kDatabaseCommands{
    seam::declare<&analytics::get_sync_status, "SyncStatusAnswer">("get_sync_status", "clientId", "firmId"),
    seam::declare<&sync_to_clickhouse, "StatusAnswer">("sync_to_clickhouse", "clientId", "firmId"),
    seam::declare<&analytics::check_clickhouse_status, "StatusAnswer">("check_clickhouse_status"),
    seam::declare<&analytics::init_sqlite_database>("init_sqlite_database"),
};

}  // namespace

std::span<const seam::Command> database_commands() { return kDatabaseCommands; }

}  // namespace morvane::reports
