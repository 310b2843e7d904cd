// Importing one large table: import_table end to end (request, answer,
// cleaning, rows, storage) against a baseline measured in the same run: a
// plain HTTP GET of the same answer bytes plus the sqlite3 command line's
// .import of the equivalent tab-separated rows, in turn, the medians of three
// runs each compared. Also the peak memory of the import against the
// answer's size. Goals: ratio <= 1.2, peak <= 1.5 x answer. The server's copy
// of the answer for each request is made before any clock or peak starts.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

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
// Runs of each, in turn; the medians are compared.
constexpr int kRuns = 3;

// Seconds that `work` takes.
template <class Work>
double timed(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / fmt::format("morvane-import-bench-{}", ::getpid());
  fs::create_directories(folder);
  const Json table = Json::parse(morvane::bench::kLedgerTable);
  morvane::core::Runtime runtime(2);

  // The answer, as the stand-in writes it for the whole table.
  std::string answer;
  {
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
    auto exchange = http::request({"POST", tally.url(), {{"Content-Type", "text/xml;charset=utf-16"}},
                                   morvane::core::utf8_to_utf16le(request)},
                                  std::chrono::minutes(10));
    answer = runtime.run(std::move(exchange)).body;
  }
  // One body ready for each request, so that serving allocates nothing.
  std::mutex bodies_mutex;
  std::deque<std::string> bodies(2 * kRuns, answer);
  http::Server server([&](const http::ServerRequest&) {
    http::ServerResponse response;
    response.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    std::lock_guard lock(bodies_mutex);
    response.body = std::move(bodies.front());
    bodies.pop_front();
    return response;
  });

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
    baseline_failed = !morvane::bench::sqlite3_import(baseline_db, create, tsv, "mst_ledger") || baseline_failed;
  };

  // Ours, on a pool as the program opens it, its tables made before the clock starts.
  std::optional<morvane::store::SqlitePool> pool;
  const auto prepare_ours = [&] {
    morvane::bench::open_fresh_database(pool, ours_db);
    morvane::store::create_tables(*pool, Json{{"master", Json::array({table})}});
    morvane::store::init_sync_metadata_table(*pool);
  };
  const morvane::tally::Settings settings{{"server", "127.0.0.1"}, {"port", std::to_string(server.port())}};
  const morvane::core::Timing timing;
  const morvane::core::Clock clock = morvane::core::system_clock();
  double peak = 0;
  std::uint64_t stored = 0;
  const auto ours_run = [&] {
    morvane::core::out::Capture quiet;
    const double resident_before = morvane::bench::resident_mib();
    morvane::bench::reset_peak_resident();
    auto import = morvane::tally::import_table("mst_ledger", table, "c1", "f1", settings, false, {}, *pool,
                                               timing, clock, runtime);
    stored = runtime.run(std::move(import)).result.count;
    peak = std::max(peak, morvane::bench::peak_resident_mib() - resident_before);
  };

  std::vector<double> ours_times, baseline_times;
  for (int run = 0; run < kRuns; ++run) {
    {
      morvane::core::out::Capture quiet;
      prepare_ours();
    }
    ours_times.push_back(timed(ours_run));
    baseline_times.push_back(timed(baseline_run));
  }
  if (baseline_failed) {
    std::fprintf(stderr, "sqlite3 .import failed (is the sqlite3 command installed?)\n");
    return 1;
  }
  const double ours = morvane::bench::median(ours_times);
  const double baseline = morvane::bench::median(baseline_times);

  fmt::print("answer: {} bytes, {} rows stored (baseline fetched {} bytes)\n", answer.size(), stored, fetched);
  fmt::print("import_table end to end:           {:.3f} s (median of {})\n", ours, kRuns);
  fmt::print("GET + sqlite3 .import baseline:    {:.3f} s\n", baseline);
  const double answer_mib = static_cast<double>(answer.size()) / 1048576.0;
  fmt::print("peak memory of the import: {:.1f} MiB for a {:.1f} MiB answer\n", peak, answer_mib);
  using morvane::bench::Better;
  morvane::bench::report_goal("import time / GET + sqlite3 .import", ours / baseline, Better::lower, 1.2, "");
  morvane::bench::report_goal("import peak memory / answer size", peak / answer_mib, Better::lower, 1.5, "");
  morvane::bench::print_peak_memory();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
