// The analytics sync of 200,000 voucher lines (15 columns) to the real
// ClickHouse engine (tests/standins/clickhouse, a process of its own), against
// the same rows inserted by one INSERT ... FORMAT JSONEachRow of the whole set
// over HTTP, its body built beforehand; medians of alternating runs. Each
// sync replaces the rows of the one before, as a sync of changed vouchers
// does. Goals: the sync's time at most 1.5 times the single insert's, and its
// peak resident set at most 64 MiB above the process's idle size. The sync
// pauses 100 ms between accepted batches of 5,000 (39 pauses here), as
// specified; the breakdown beside the goals shows where its time goes.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "analytics/client.hpp"
#include "analytics/replace.hpp"
#include "analytics/sync.hpp"
#include "analytics/tables.hpp"
#include "analytics/upload.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "fixtures.hpp"
#include "report.hpp"
#include "store/db_pool.hpp"
#include "store/store.hpp"
#include "store/sync_rows.hpp"
#include "store/sync_status.hpp"
#include "store/tables.hpp"
#include "support/row_batches.hpp"

namespace {

using morvane::core::Json;
namespace fs = std::filesystem;
namespace analytics = morvane::analytics;
namespace store = morvane::store;

constexpr int kRows = 200'000;
constexpr std::size_t kBatch = 5000;
constexpr int kRuns = 3;
constexpr std::string_view kListening = "ClickHouse engine listening on ";

// 13 configured fields; with firm_id, client_id and line_id, 16 local columns.
const char* const kTable = R"({"name": "raw_trn_bench", "fields": [
  {"name": "guid", "type": "text"}, {"name": "alter_id", "type": "number"}, {"name": "date", "type": "date"},
  {"name": "voucher_type", "type": "text"}, {"name": "voucher_number", "type": "text"},
  {"name": "ledger", "type": "text"}, {"name": "amount", "type": "amount"}, {"name": "quantity", "type": "quantity"},
  {"name": "rate", "type": "rate"}, {"name": "is_invoice", "type": "logical"}, {"name": "narration", "type": "text"},
  {"name": "party_name", "type": "text"}, {"name": "reference", "type": "text"}
]})";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return seconds_since(start);
}

// Starts the engine (node) with its standard output in `log`, before this
// process has any thread; gives its pid and address.
std::pair<pid_t, std::string> start_engine(const fs::path& log) {
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || chdir(MORVANE_CLICKHOUSE_STANDIN_DIR) != 0) _exit(127);
    execl(MORVANE_NODE, MORVANE_NODE, "server.mjs", "--port", "0", "--stop-with-parent", nullptr);
    _exit(127);
  }
  for (int tries = 0; tries < 600; ++tries) {
    std::ifstream in(log);
    std::string line;
    if (std::getline(in, line) && !in.eof() && line.starts_with(kListening)) {
      return {child, "http://" + line.substr(kListening.size())};
    }
    if (waitpid(child, nullptr, WNOHANG) == child) break;
    usleep(100'000);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  throw std::runtime_error("the ClickHouse engine did not start (scripts/install-deps installs its packages)");
}

// The next batch of rows as the sync reads them; fewer than a batch at the end.
std::vector<Json> next_batch(store::JsonRows& reader) {
  std::vector<Json> batch;
  while (batch.size() < kBatch) {
    const auto text = reader.next();
    if (!text) break;
    batch.push_back(Json::parse(*text));
  }
  return batch;
}

// The pair's rows as the sync sends them, stamped `version`, as one body;
// built a batch at a time, so that only the body grows whole.
std::string whole_body(store::SqlitePool& pool, const std::string& statement, std::string_view version) {
  std::string body;
  store::JsonRows reader(pool, statement, "c1", "f1");
  for (bool more = true; more;) {
    const std::vector<Json> batch = next_batch(reader);
    more = batch.size() == kBatch;
    if (batch.empty()) break;
    if (!body.empty()) body.push_back('\n');
    body += analytics::write_upload_lines(batch, version, "c1", "f1");
  }
  return body;
}

// One INSERT of `body` into the table; throws unless the server takes it.
void insert_whole(morvane::core::Runtime& runtime, const analytics::Context& context, std::string_view table,
                  std::string body) {
  const auto settings = analytics::read_settings(context.settings);
  const std::string statement = analytics::percent_encode(fmt::format(
      "INSERT INTO {}.{} FORMAT JSONEachRow", analytics::kDatabase, analytics::quote_clickhouse_identifier(table)));
  const auto response = runtime.run(morvane::core::http::request(
      analytics::authorised_request(settings, "POST", settings.base_url() + "/?query=" + statement, "application/json",
                                    std::move(body)),
      std::chrono::minutes(10)));
  if (!analytics::is_success(response.status)) throw std::runtime_error("the insert failed: " + response.body);
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / fmt::format("morvane-sync-bench-{}", getpid());
  fs::create_directories(folder);
  int status = 0;
  pid_t engine = -1;
  try {
    const auto [pid, url] = start_engine(folder / "engine.log");
    engine = pid;
    // The pause between batches is the specified one; the context without it
    // shows what the pauses cost.
    const analytics::Context unpaused = morvane::bench::analytics_context(url);
    analytics::Context paused = unpaused;
    paused.timing.analytics_batch_pause = morvane::core::Timing{}.analytics_batch_pause;
    const Json table = Json::parse(kTable);
    const Json document = {{"transaction", Json::array({table})}};

    const fs::path file = folder / "bench.db";
    SQLite::Database(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    store::SqlitePool pool(file, 5);
    pool.execute("PRAGMA journal_mode = WAL");
    morvane::core::Runtime runtime(2);
    morvane::core::out::Capture quiet;
    runtime.run(analytics::execute_clickhouse_query(unpaused, "CREATE DATABASE IF NOT EXISTS morvane_tally"));

    // The import's work: the table stored locally.
    store::create_tables(pool, document);
    pool.execute(store::kCreateSyncStatusTable);
    {
      store::TableRowsWriter writer(pool, "raw_trn_bench", "c1", "f1");
      for (int first = 0; first < kRows; first += static_cast<int>(kBatch)) {
        Json rows = Json::array();
        for (int i = first; i < first + static_cast<int>(kBatch); ++i) rows.push_back(morvane::bench::voucher_row(i));
        writer.add(morvane::test::row_batch(rows));
      }
      writer.finish(morvane::core::system_clock()());
    }
    const std::string statement =
        store::json_rows_statement("raw_trn_bench", store::table_columns(pool, "raw_trn_bench"));

    const auto sync = [&](const analytics::Context& context) {
      store::update_sync_status(pool, "raw_trn_bench", "c1", "f1", store::kStatusPending, std::nullopt, std::nullopt,
                                morvane::core::system_clock()());
      const auto failed = runtime.run(analytics::sync_pending_tables(context, runtime, pool, document, "c1", "f1", 3));
      if (!failed.empty()) throw std::runtime_error("the sync failed");
    };
    const auto server_count = [&](std::string_view name) {
      const auto rows = runtime.run(analytics::execute_clickhouse_query(
          unpaused, fmt::format("SELECT toString(count()) AS n FROM morvane_tally.{} FORMAT JSONEachRow", name)));
      return rows.at(0).value("n", std::string());
    };

    // The first sync creates the table; every measured one replaces the rows
    // of the one before. Its peak memory is the sync's own.
    malloc_trim(0);
    const double idle = morvane::bench::resident_mib();
    morvane::bench::reset_peak_resident();
    sync(paused);
    const double sync_peak = morvane::bench::peak_resident_mib() - idle;

    // The baseline's body, built once: the rows as the sync stamps them.
    runtime.run(analytics::ensure_clickhouse_table(unpaused, "raw_trn_baseline", table));
    const std::string body = whole_body(pool, statement, morvane::core::format_utc_millis(unpaused.clock()));
    // In turn, so that all three meet the machine and the server alike.
    std::vector<double> sync_times, baseline_times, unpaused_times;
    for (int run = 0; run < kRuns; ++run) {
      sync_times.push_back(seconds_of([&] { sync(paused); }));
      baseline_times.push_back(seconds_of([&] { insert_whole(runtime, unpaused, "raw_trn_baseline", body); }));
      unpaused_times.push_back(seconds_of([&] { sync(unpaused); }));
    }
    const double sync_seconds = morvane::bench::median(sync_times);
    const double baseline_seconds = morvane::bench::median(baseline_times);
    const double unpaused_seconds = morvane::bench::median(unpaused_times);
    if (server_count("raw_trn_bench") != std::to_string(kRows)) {
      throw std::runtime_error("the server does not hold exactly the synced rows");
    }

    // The parts: reading, converting and serialising the rows a batch at a
    // time as the sync does, without sending them ...
    const double preparing = seconds_of([&] {
      store::JsonRows reader(pool, statement, "c1", "f1");
      for (bool more = true; more;) {
        const std::vector<Json> batch = next_batch(reader);
        more = batch.size() == kBatch;
        const std::string version = morvane::core::format_utc_millis(unpaused.clock());
        static_cast<void>(analytics::write_upload_lines(batch, version, "c1", "f1"));
      }
    });
    // ... and the delete that removes the 200,000 rows a new upload replaced.
    const std::string version = morvane::core::format_utc_millis(unpaused.clock());
    insert_whole(runtime, unpaused, "raw_trn_bench", whole_body(pool, statement, version));
    const double deleting = seconds_of([&] {
      runtime.run(analytics::delete_replaced_rows(unpaused, "raw_trn_bench", "c1", "f1", version,
                                                  analytics::Replacement::uploaded_guids));
    });
    if (server_count("raw_trn_bench") != std::to_string(kRows)) throw std::runtime_error("the delete missed rows");

    const int pauses = static_cast<int>((kRows + kBatch - 1) / kBatch) - 1;
    fmt::print(
        "sync of {} voucher lines to the real engine: {:.3f} s, {:.3f} s without the pauses; one INSERT "
        "of the whole set: {:.3f} s (medians of {})\n",
        kRows, sync_seconds, unpaused_seconds, baseline_seconds, kRuns);
    fmt::print(
        "where the sync's time goes: {} pauses of 100 ms between batches, {:.3f} s, during which the next "
        "batch is read and written (all batches: {:.3f} s); the replacing delete of {} rows {:.3f} s; the "
        "{} inserts, table checks and status writes {:.3f} s (without the pauses, less the reading, "
        "writing and delete)\n",
        pauses, pauses * 0.1, preparing, kRows, deleting, pauses + 1, unpaused_seconds - preparing - deleting);
    fmt::print("without the pauses the sync takes {:.2f} times the single insert\n",
               unpaused_seconds / baseline_seconds);
    morvane::bench::report_goal("sync of 200,000 voucher lines, peak above idle", sync_peak,
                                morvane::bench::Better::lower, 64, " MiB");
    morvane::bench::report_goal("sync time / one INSERT of the whole set", sync_seconds / baseline_seconds,
                                morvane::bench::Better::lower, 1.5, "");
  } catch (const std::exception& error) {
    fmt::print(stderr, "sync_bench: {}\n", error.what());
    status = 1;
  }
  if (engine > 0) {
    kill(engine, SIGTERM);
    waitpid(engine, nullptr, 0);
  }
  fs::remove_all(folder);
  morvane::bench::print_peak_memory();
  return status;
}
