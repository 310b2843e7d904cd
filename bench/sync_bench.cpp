// The analytics sync of one imported table of 200,000 rows and 15 columns to
// the analytics stand-in, which runs in a child process so that only the
// sync's memory is measured. Goals: the sync's peak resident set at most
// 64 MiB above the process's idle size, and its time at most 1.5 times that
// of the same work with the whole table read into memory first (measured in
// the same run, as the baseline).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "analytics/analytics_standin.hpp"
#include "command_line.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "database/clickhouse/client.hpp"
#include "database/clickhouse/sync.hpp"
#include "database/clickhouse/tables.hpp"
#include "database/clickhouse/upload.hpp"
#include "database/sqlite/db_pool.hpp"
#include "database/sqlite/store.hpp"
#include "database/sqlite/sync_rows.hpp"
#include "database/sqlite/tables.hpp"
#include "fixtures.hpp"
#include "report.hpp"

namespace {

using morvane::core::Json;
namespace fs = std::filesystem;

constexpr int kRows = 200'000;
constexpr int kBatch = 5000;

// 13 configured fields; with firm_id and client_id, 15 columns.
const char* const kTable = R"({"name": "mst_bench", "fields": [
  {"name": "guid", "type": "text"}, {"name": "alter_id", "type": "number"}, {"name": "date", "type": "date"},
  {"name": "voucher_type", "type": "text"}, {"name": "voucher_number", "type": "text"},
  {"name": "ledger", "type": "text"}, {"name": "amount", "type": "amount"}, {"name": "quantity", "type": "quantity"},
  {"name": "rate", "type": "rate"}, {"name": "is_invoice", "type": "logical"}, {"name": "narration", "type": "text"},
  {"name": "party_name", "type": "text"}, {"name": "reference", "type": "text"}
]})";


double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts the analytics stand-in in a child process (before this process
// has any thread) and returns its pid and port.
std::pair<pid_t, std::uint16_t> start_analytics() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(pipe_ends[0]);
    morvane::standins::catch_stop_signals();
    morvane::standins::AnalyticsStandin analytics;
    analytics.create_database("morvane_tally");
    const std::uint16_t port = analytics.port();
    if (write(pipe_ends[1], &port, sizeof port) != sizeof port) _exit(1);
    close(pipe_ends[1]);
    morvane::standins::wait_for_stop_signal();
    analytics.stop();
    _exit(0);
  }
  close(pipe_ends[1]);
  std::uint16_t port = 0;
  const bool read_port = read(pipe_ends[0], &port, sizeof port) == sizeof port;
  close(pipe_ends[0]);
  if (!read_port) throw std::runtime_error("the analytics stand-in did not start");
  return {child, port};
}

}  // namespace

int main() {
  const auto [analytics, port] = start_analytics();
  const fs::path folder = fs::temp_directory_path() / fmt::format("morvane-sync-bench-{}", getpid());
  fs::create_directories(folder);
  int status = 0;
  try {
    auto context = morvane::bench::analytics_context(fmt::format("http://127.0.0.1:{}", port));
    const Json table = Json::parse(kTable);
    const Json document = {{"master", Json::array({table})}};

    const fs::path file = folder / "bench.db";
    SQLite::Database(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    morvane::database::SqlitePool pool(file, 5);
    pool.execute("PRAGMA journal_mode = WAL");
    morvane::core::Runtime runtime(2);
    morvane::core::out::Capture quiet;

    // The import's work: the table stored locally and marked pending.
    morvane::database::create_tables(pool, document);
    {
      morvane::database::TableRowsWriter writer(pool, "mst_bench", "c1", "f1");
      for (int first = 0; first < kRows; first += kBatch) {
        std::vector<Json> rows;
        for (int i = first; i < first + kBatch; ++i) rows.push_back(morvane::bench::voucher_row(i));
        writer.add(std::move(rows));
      }
      writer.finish(morvane::core::system_clock()());
    }
    malloc_trim(0);

    const double idle = morvane::bench::resident_mib();
    morvane::bench::reset_peak_resident();
    auto start = std::chrono::steady_clock::now();
    runtime.run(morvane::clickhouse::sync_pending_tables(context, runtime, pool, document, "c1", "f1", 3));
    const double sync_seconds = seconds_since(start);
    const double sync_peak = morvane::bench::peak_resident_mib() - idle;
    const auto stored = runtime.run(
        morvane::clickhouse::execute_clickhouse_query(context, "SELECT count() AS n FROM morvane_tally.mst_bench FORMAT JSONEachRow"));
    if (stored.size() != 1 || stored[0].value("n", std::string()) != std::to_string(kRows)) {
      throw std::runtime_error("the sync did not store every row");
    }

    // Baseline: the same rows read whole, as the sync did before it read
    // in batches: every row's text, then every parsed row, then the upload.
    malloc_trim(0);
    const double baseline_idle = morvane::bench::resident_mib();
    morvane::bench::reset_peak_resident();
    start = std::chrono::steady_clock::now();
    runtime.run(morvane::clickhouse::ensure_clickhouse_table(context, "mst_baseline", table));
    const std::string statement =
        morvane::database::json_rows_statement("mst_bench", morvane::database::table_columns(pool, "mst_bench"));
    std::vector<std::string> texts;
    {
      morvane::database::JsonRows reader(pool, statement, "c1", "f1");
      while (auto text = reader.next()) texts.push_back(std::move(*text));
    }
    std::vector<Json> rows;
    rows.reserve(texts.size());
    for (const auto& text : texts) rows.push_back(Json::parse(text));
    const auto uploaded = runtime.run(morvane::clickhouse::upload_batches(context, "mst_baseline", std::move(rows), "c1", "f1"));
    const double baseline_seconds = seconds_since(start);
    const double baseline_peak = morvane::bench::peak_resident_mib() - baseline_idle;
    if (uploaded.count != static_cast<std::size_t>(kRows)) throw std::runtime_error("the baseline upload fell short");

    fmt::print("synced {} rows of 15 columns in {:.3f} s ({:.0f} rows/s), {:.1f} MiB above idle ({:.1f} MiB)\n", kRows,
               sync_seconds, kRows / sync_seconds, sync_peak, idle);
    fmt::print("baseline, the table read whole: {:.3f} s, {:.1f} MiB above idle\n", baseline_seconds, baseline_peak);
    morvane::bench::report_goal("sync of 200,000 rows, peak above idle", sync_peak, morvane::bench::Better::lower, 64,
                                " MiB");
    morvane::bench::report_goal("sync time / the same sync with the table read whole", sync_seconds / baseline_seconds,
                                morvane::bench::Better::lower, 1.5, "");
  } catch (const std::exception& error) {
    fmt::print(stderr, "sync_bench: {}\n", error.what());
    status = 1;
  }
  kill(analytics, SIGTERM);
  waitpid(analytics, nullptr, 0);
  fs::remove_all(folder);
  morvane::bench::print_peak_memory();
  return status;
}
