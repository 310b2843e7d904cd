/*
 * Copies a client's and firm's unsynced report tables from the local store to ClickHouse and
 * records the outcome per table. sync_report_tables reads the pending names and calls
 * copy_report_table for those with the report prefix, one at a time. The copy throws on failure,
 * and the loop turns that into a failed status and goes on, except after a timeout, which ends the
 * pass.
 */
#include "reports/report_sync.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "analytics/client.hpp"
#include "analytics/commands.hpp"
#include "analytics/tables.hpp"
#include "analytics/upload.hpp"
#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/pipeline.hpp"
#include "reports/profit_loss.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/statistics.hpp"
#include "reports/trial_balance.hpp"
#include "store/report_tables.hpp"
#include "store/sync_status.hpp"

namespace morvane::reports {
namespace {

constexpr std::string_view kReportTablePrefix = "tally_";

// The table as its extraction writes it: a fixed report's own, else that of
// a report or bill list named by the caller, which has no extra columns.
store::ReportTable report_table(std::string_view name) {
  // Fixed reports must be found here first, because their tables may have extra columns that the
  // fallback below would leave out.
  for (const auto* table : {&trial_balance::kTable, &profit_loss::kTable, &balance_sheet::kTable, &statistics::kTable,
                            &ratio_analysis::kTable}) {
    if (table->name == name) return *table;
  }
  return {.name = name, .extra_columns = {}};
}

// Uploads the pair's newest row of the table and marks it complete; gives
// the number of rows copied. Throws the failure of any step.
core::Task<std::uint64_t> copy_report_table(const seam::Services& services, store::SqlitePool& pool, std::string name,
                                            std::string client_id, std::string firm_id) {
  const store::ReportTable table = report_table(name);
  // The lambda captures by reference; that holds because the locals stay in this coroutine's frame
  // until the read has been awaited.
  auto read = services.runtime.blocking([&] { return store::read_report_row(pool, table, client_id, firm_id); });
  const std::optional<store::ReportRow> row = co_await std::move(read);
  std::uint64_t count = 0;
  // Without a row the server is not contacted, but the table is still marked complete, with a
  // count of 0.
  if (row) {
    const analytics::Context context = analytics::analytics_context(services);
    // The table has to exist before rows are sent to it, so this is awaited ahead of the upload.
    auto ensure = analytics::ensure_clickhouse_table(context, name, analytics_definition(table));
    co_await std::move(ensure);
    std::vector<core::Json> rows;
    rows.push_back(analytics_row(table, *row));
    auto upload = analytics::upload_batches(context, name, std::move(rows), client_id, firm_id);
    const store::TableResult uploaded = co_await std::move(upload);
    count = uploaded.count;
  }
  // Comes after the upload on purpose: a failure above throws past it, so a table whose rows did
  // not arrive is not marked complete.
  auto mark = services.runtime.blocking([&] {
    store::update_sync_status(pool, name, client_id, firm_id, store::kStatusComplete, static_cast<std::int64_t>(count),
                              std::nullopt, services.clock());
  });
  co_await std::move(mark);
  if (!row) core::out::print("No data to sync for table {}", name);
  co_return count;
}

}  // namespace

core::Task<analytics::PairTablesResult> sync_report_tables(const seam::Services& services, store::SqlitePool& pool,
                                                           std::string client_id, std::string firm_id) {
  auto read = services.runtime.blocking([&] { return store::read_unsynced_tables(pool, client_id, firm_id); });
  const auto pending = co_await std::move(read);
  analytics::PairTablesResult result;
  for (const auto& name : pending) {
    // Other pending tables are passed over and keep their status.
    if (!name.starts_with(kReportTablePrefix)) continue;
    core::out::print("Syncing report table {} for client_id {} and firm_id {}", name, client_id, firm_id);
    auto copy = core::outcome(copy_report_table(services, pool, name, client_id, firm_id));
    if (const auto copied = co_await std::move(copy); copied) {
      core::out::print("Successfully synced table {}", name);
    } else {
      const std::string& failure = copied.error().text();
      core::out::print("Failed to sync table {}: {}", name, failure);
      result.failed.push_back(name);
      // Recording the failure may fail as well; wrapped like this it costs a warning and does not
      // end the pass.
      auto mark = core::outcome(services.runtime.blocking([&] {
        store::update_sync_status(pool, name, client_id, firm_id, store::kStatusFailed, std::nullopt, failure,
                                  services.clock());
      }));
      if (const auto marked = co_await std::move(mark); !marked) {
        core::out::print("Warning: Failed to update sync status: {}", marked.error().text());
      }
      // A stalled server would keep every later table waiting as long.
      result.timed_out = copied.error().is<analytics::TimedOut>();
      // Tables after this one are neither tried nor listed as failed: if A is refused, B times out
      // and C is next, failed holds A and B, and C keeps its status.
      if (result.timed_out) break;
    }
  }
  co_return result;
}

}  // namespace morvane::reports
