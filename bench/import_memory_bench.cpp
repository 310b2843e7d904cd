// The memory of one table's import (import_table end to end) against its
// answer's size, whatever the length of the answer's lines: a 100 MB table
// export in UTF-16, as Tally sends it, from a peer in a child process, once
// of short lines (one short field a record: some 2.8 M records, each still a
// row of twelve columns) and once of normal ones (twelve fields a record).
// Goal for each: peak <= 1.5 x the answer.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "answer_server.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "fixtures.hpp"
#include "report.hpp"
#include "store/db_pool.hpp"
#include "store/tables.hpp"
#include "tally/import_table.hpp"

namespace {

using namespace morvane;
namespace fs = std::filesystem;

constexpr std::uint64_t kAnswerBytes = 100'000'000;

// About 1 MiB of UTF-16 records, each of the guid alone.
std::string short_lines() {
  std::string xml;
  for (int i = 0; xml.size() < 512 * 1024; ++i) xml += fmt::format("<F01>{:06}</F01>\r\n", i);
  return core::utf8_to_utf16le(xml);
}

// About 1 MiB of UTF-16 records of all twelve fields, an element a line.
std::string normal_lines() {
  std::string xml;
  for (int i = 0; xml.size() < 512 * 1024; ++i) {
    xml += fmt::format(
        "<F01>{:08x}-1b2c-4d5e-8f90-{:012x}</F01>\r\n  <F02>{}</F02>\r\n  <F03>Ledger account number {}</F03>\r\n"
        "  <F04>Sundry Debtors</F04>\r\n  <F05>-{}.25</F05>\r\n  <F06>{}.50</F06>\r\n  <F07>27AAAC{:05}Q1Z5</F07>\r\n"
        "  <F08>Maharashtra</F08>\r\n  <F09>{}</F09>\r\n  <F10>{}</F10>\r\n  <F11>12.5</F11>\r\n"
        "  <F12>2024-04-01</F12>\r\n",
        i, i, i, i, i * 10, i * 3, i % 100'000, i % 4 == 0 ? 1 : 0, i % 90);
  }
  return core::utf8_to_utf16le(xml);
}

}  // namespace

int main() {
  // The peers fork: before any thread starts.
  bench::AnswerServer short_peer({"text/xml; charset=utf-16", short_lines(), kAnswerBytes, false});
  bench::AnswerServer normal_peer({"text/xml; charset=utf-16", normal_lines(), kAnswerBytes, false});

  const fs::path folder = fs::temp_directory_path() / fmt::format("morvane-import-memory-bench-{}", ::getpid());
  fs::create_directories(folder);
  const core::Json table = core::Json::parse(bench::kLedgerTable);
  core::Runtime runtime(2);
  const core::Timing timing;
  const core::Clock clock = core::system_clock();
  const double answer_mib = bench::mib(kAnswerBytes);

  const std::pair<const char*, const bench::AnswerServer*> answers[] = {{"short", &short_peer},
                                                                        {"normal", &normal_peer}};
  for (const auto& [label, peer] : answers) {
    std::optional<store::SqlitePool> pool;
    {
      core::out::Capture quiet;
      bench::open_fresh_database(pool, folder / "import.db");
      store::create_tables(*pool, core::Json{{"master", core::Json::array({table})}});
      store::init_sync_metadata_table(*pool);
    }
    const tally::Settings settings{{"server", "127.0.0.1"}, {"port", std::to_string(peer->port())}};
    core::out::Capture quiet;
    const double resident_before = bench::resident_mib();
    bench::reset_peak_resident();
    const auto start = std::chrono::steady_clock::now();
    const auto imported = runtime.run(
        tally::import_table("mst_ledger", table, "c1", "f1", settings, false, {}, *pool, timing, clock, runtime));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = bench::peak_resident_mib() - resident_before;

    fmt::print("{} lines: {} rows from a {:.1f} MiB answer in {:.2f} s, peak memory of the import {:.1f} MiB\n", label,
               imported.result.count, answer_mib, seconds, peak);
    bench::report_goal(fmt::format("import peak memory / answer size, {} lines", label), peak / answer_mib,
                       bench::Better::lower, 1.5, "");
  }
  bench::print_peak_memory();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
