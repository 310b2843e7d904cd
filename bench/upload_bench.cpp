// Uploading 200,000 imported rows to the analytics stand-in: rows per second
// and the share of the time spent building the JSON lines (stamping the rows
// and writing them) against the whole upload, over several runs. Goal:
// building <= 20 %.

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analytics/analytics_standin.hpp"
#include "analytics/tables.hpp"
#include "analytics/upload.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "fixtures.hpp"
#include "report.hpp"

namespace {

using morvane::core::Json;
constexpr int kRows = 200'000;
constexpr std::size_t kBatch = 5000;
constexpr int kRuns = 5;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const Json definition = Json::parse(R"({"fields": [
    {"name": "guid", "type": "text"}, {"name": "alter_id", "type": "number"}, {"name": "name", "type": "text"},
    {"name": "parent", "type": "text"}, {"name": "opening_balance", "type": "amount"},
    {"name": "closing_balance", "type": "amount"}, {"name": "gstin", "type": "text"},
    {"name": "state", "type": "text"}, {"name": "is_revenue", "type": "logical"},
    {"name": "credit_days", "type": "number"}, {"name": "interest_rate", "type": "rate"},
    {"name": "created_on", "type": "date"}]})");
  std::vector<Json> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows.push_back({{"guid", fmt::format("5c1e0f4a-0000-4000-8000-{:012}", i)},
                    {"alter_id", i + 1},
                    {"name", fmt::format("Ledger account number {}", i)},
                    {"parent", i % 3 == 0 ? "Sundry Debtors" : "Sundry Creditors"},
                    {"opening_balance", (i % 2 == 0 ? -1 : 1) * (i * 10.25)},
                    {"closing_balance", i * 3.5},
                    {"gstin", fmt::format("27AAAC{:05}Q1Z5", i % 100000)},
                    {"state", "Maharashtra"},
                    {"is_revenue", i % 4 == 0 ? 1 : 0},
                    {"credit_days", i % 90},
                    {"interest_rate", 12.5},
                    {"created_on", "2024-04-01"},
                    {"client_id", "c1"}});
  }

  morvane::core::Runtime runtime(2);
  morvane::core::out::Capture quiet;
  std::vector<double> shares;
  for (int run = 0; run < kRuns; ++run) {
    // A new server for each run, so that every run meets an empty table and
    // the rows of earlier runs do not add to the peak memory.
    morvane::standins::AnalyticsStandin analytics;
    analytics.create_database("morvane_tally");
    const auto context = morvane::bench::analytics_context(analytics.url());
    runtime.run(morvane::analytics::ensure_clickhouse_table(context, "mst_ledger", definition));

    // Building alone: the same stamping and writing the upload does per batch.
    auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (std::size_t first = 0; first < rows.size(); first += kBatch) {
      const std::span<const Json> batch(rows.data() + first, std::min(kBatch, rows.size() - first));
      const std::string version = morvane::core::format_utc_millis(context.clock());
      bytes += morvane::analytics::write_upload_lines(batch, version, "c1", "f1").size();
    }
    const double building = seconds_since(start);

    // The upload takes its rows over; the copy is made before the clock starts.
    std::vector<Json> sent = rows;
    start = std::chrono::steady_clock::now();
    const auto result =
        runtime.run(morvane::analytics::upload_batches(context, "mst_ledger", std::move(sent), "c1", "f1"));
    const double total = seconds_since(start);

    fmt::print("uploaded {} rows ({:.1f} MB of JSON lines) in {:.3f} s: {:.0f} rows/s; building them: {:.3f} s\n",
               result.count, bytes / 1e6, total, result.count / total, building);
    shares.push_back(100.0 * building / total);
  }
  morvane::bench::report_goal("building the JSON lines, share of the upload", morvane::bench::spread_of(shares),
                              morvane::bench::Better::lower, 20, " %");
  morvane::bench::print_peak_memory();
  return 0;
}
