// Importing one large table: import_table end to end (request, answer,
// cleaning, rows, storage) against a baseline measured in the same run: a
// plain HTTP GET of the same answer bytes plus the sqlite3 command line's
// .import of the equivalent tab-separated rows, one after the other. The
// import receives, converts and stores at once, so it should beat them.
// Alternating runs, each import's time against the baseline run beside it;
// also the peak memory of the import against the answer's size. Goals:
// ratio <= 0.8 (median), peak <= 1.5 x answer (every run).
//
// Both sides meet the same conditions. A child process serves the answer.
// Before each pair of runs, untimed, each side gets a fresh database with its
// empty table (as sqlite3 makes it, and as the program opens it), the file
// system is synced, so that neither side's fsyncs wait for the writes of the
// runs before, or for the files deleted, still going to the disk, and the
// heap is trimmed. The first pair is not counted: it meets threads and file system
// caches that later runs find ready.

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "answer_server.hpp"
#include "core/http.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "fixtures.hpp"
#include "report.hpp"
#include "store/db_pool.hpp"
#include "store/tables.hpp"
#include "tally/cleaning.hpp"
#include "tally/export_rows.hpp"
#include "tally/import_table.hpp"
#include "tally/request.hpp"
#include "tally/tally_standin.hpp"

namespace {

using morvane::core::Json;
namespace fs = std::filesystem;
namespace http = morvane::core::http;
using morvane::standins::Object;
using morvane::standins::Value;

constexpr int kRows = 200'000;
// Runs of each, in turn, after the first pair.
constexpr int kRuns = 7;

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / fmt::format("morvane-import-bench-{}", ::getpid());
  fs::create_directories(folder);
  const Json table = Json::parse(morvane::bench::kLedgerTable);

  // The answer, as the stand-in writes it for the whole table; its threads
  // end with it.
  std::string answer;
  {
    morvane::core::Runtime runtime(1);
    morvane::standins::TallyStandin tally;
    tally.add_company({.name = "Bench Co"});
    for (int i = 0; i < kRows; ++i) {
      Object ledger;
      ledger.set("Name", Value::text(fmt::format("Ledger account number {}", i)))
          .set("Parent", Value::text(i % 3 == 0 ? "Sundry Debtors" : "Sundry Creditors"))
          .set("OpeningBalance", Value::amount((i % 2 == 0 ? -1 : 1) * (i * 10.25)))
          .set("ClosingBalance", Value::amount(i * 3.5))
          .set("PartyGSTIN", Value::text(fmt::format("27AAAC{:05}Q1Z5", i % 100000)))
          .set("LedStateName", Value::text("Maharashtra"))
          .set("IsRevenue", Value::logical(i % 4 == 0))
          .set("BillCreditPeriod", Value::number(i % 90))
          .set("InterestRate", Value::number(12.5))
          .set("CreatedDate", Value::date("2024-04-01"));
      tally.add_object("Bench Co", "Ledger", ledger);
    }
    const morvane::tally::Settings settings{{"company", "Bench Co"}};
    const std::string request = morvane::tally::add_alter_id_filter(table, settings, 0);
    auto exchange = http::request(
        {"POST", tally.url(), {{"Content-Type", "text/xml;charset=utf-16"}}, morvane::core::utf8_to_utf16le(request)},
        std::chrono::minutes(10));
    answer = runtime.run(std::move(exchange)).body;
  }
  // Served to every request by a child process, so that the measured process
  // neither holds nor copies the answer, and the serving costs neither side.
  const morvane::bench::AnswerServer server({"text/xml; charset=utf-8", answer, answer.size(), false});
  morvane::core::Runtime runtime(2);

  // Baseline: fetch the bytes, then .import equivalent rows.
  const fs::path tsv = folder / "rows.tsv";
  {
    const auto names = morvane::tally::collect_field_names(table["fields"]);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? "\t" : "") + names[i];
    text += "\r\n" + morvane::tally::clean_tally_response(answer);
    std::ofstream out(tsv);
    for (const auto& row : morvane::tally::parse_export_rows(
             text, "mst_ledger", morvane::tally::collect_field_types(table["fields"]), "c1")) {
      out << "f1\tc1";
      for (const auto& name : names) {
        const auto& value = row.at(name);
        out << '\t';
        if (value.is_string()) {
          out << value.get_ref<const std::string&>();
        } else if (!value.is_null()) {
          out << morvane::core::write_json(value);
        }
      }
      out << '\n';
    }
  }
  const fs::path baseline_db = folder / "baseline.db";
  const fs::path ours_db = folder / "ours.db";
  const std::string create = morvane::store::build_sqlite_create_table("mst_ledger", table);
  std::size_t fetched = 0;
  bool baseline_failed = false;
  const auto baseline_run = [&] {
    auto fetch = http::request({"GET", server.url(), {}, {}}, std::chrono::minutes(10));
    fetched = runtime.run(std::move(fetch)).body.size();
    const bool imported =
        morvane::bench::run_sqlite3(baseline_db, {".mode tabs", fmt::format(".import {} mst_ledger", tsv.string())});
    baseline_failed = !imported || baseline_failed;
  };

  // Ours, on a pool as the program opens it.
  std::optional<morvane::store::SqlitePool> pool;
  const morvane::tally::Settings settings{{"server", "127.0.0.1"}, {"port", std::to_string(server.port())}};
  const morvane::core::Timing timing;
  const morvane::core::Clock clock = morvane::core::system_clock();
  double peak = 0;
  std::uint64_t stored = 0;
  const auto ours_run = [&] {
    morvane::core::out::Capture quiet;
    const double resident_before = morvane::bench::resident_mib();
    morvane::bench::reset_peak_resident();
    auto import = morvane::tally::import_table("mst_ledger", table, "c1", "f1", settings, false, {}, *pool, timing,
                                               clock, runtime);
    stored = runtime.run(std::move(import)).result.count;
    peak = morvane::bench::peak_resident_mib() - resident_before;
  };

  const auto prepare = [&] {
    {
      morvane::core::out::Capture quiet;
      morvane::bench::open_fresh_database(pool, ours_db);
      morvane::store::create_tables(*pool, Json{{"master", Json::array({table})}});
      morvane::store::init_sync_metadata_table(*pool);
    }
    morvane::bench::remove_database(baseline_db);
    baseline_failed =
        !morvane::bench::run_sqlite3(baseline_db, {"PRAGMA journal_mode = WAL;", create + ";"}) || baseline_failed;
    ::sync();
    // The heap gives back what earlier runs freed, so that the import's peak
    // shows what it holds rather than vanishing into pages already resident.
    ::malloc_trim(0);
  };
  const double answer_mib = static_cast<double>(answer.size()) / 1048576.0;
  std::vector<double> ours_times, baseline_times, peaks;
  for (int run = 0; run <= kRuns; ++run) {
    prepare();
    const auto [ours, baseline] = morvane::bench::alternating_runs(1, ours_run, baseline_run);
    if (run == 0) continue;
    ours_times.push_back(ours.front());
    baseline_times.push_back(baseline.front());
    peaks.push_back(peak / answer_mib);
  }
  if (baseline_failed) {
    std::fprintf(stderr, "sqlite3 .import failed (is the sqlite3 command installed?)\n");
    return 1;
  }

  using morvane::bench::spread_of;
  const auto ours = spread_of(ours_times), baseline = spread_of(baseline_times);
  fmt::print("answer: {} bytes, {} rows stored (baseline fetched {} bytes)\n", answer.size(), stored, fetched);
  fmt::print("import_table end to end:        {:.3f} s (runs {:.3f}-{:.3f}), median of {}\n", ours.median, ours.low,
             ours.high, kRuns);
  fmt::print("GET + sqlite3 .import baseline: {:.3f} s (runs {:.3f}-{:.3f})\n", baseline.median, baseline.low,
             baseline.high);
  fmt::print("peak memory of the import: {:.1f} MiB at most for a {:.1f} MiB answer\n",
             spread_of(peaks).high * answer_mib, answer_mib);
  using morvane::bench::Better;
  using morvane::bench::Judge;
  morvane::bench::report_goal("import time / GET + sqlite3 .import",
                              morvane::bench::ratio_spread(ours_times, baseline_times), Better::lower, 0.8, "");
  morvane::bench::report_goal("import peak memory / answer size", spread_of(peaks), Better::lower, 1.5, "",
                              Judge::every_run);
  morvane::bench::print_peak_memory();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
