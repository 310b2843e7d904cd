// Storing an imported table: a TableRowsWriter adding the rows as one batch
// of cells, as an import does, against the sqlite3 command line's .import of
// the same rows from a tab-separated file, in the same run.
// Goal: ours / baseline <= 1.0. The rows are built before either clock starts
// and dropped after both stop, as the baseline's file is written before and
// removed after.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "fixtures.hpp"
#include "report.hpp"

#include "core/json.hpp"
#include "core/out.hpp"
#include "store/db_pool.hpp"
#include "store/store.hpp"
#include "store/tables.hpp"
#include "support/row_batches.hpp"

namespace {

using morvane::core::Json;
namespace fs = std::filesystem;

constexpr int kRows = 200'000;
// Runs of each, in turn; the medians are compared.
constexpr int kRuns = 3;

// 15 columns of mixed kinds, as an accounting export has them.
const char* const kFields = R"([
  {"name": "guid", "type": "text"}, {"name": "alter_id", "type": "number"}, {"name": "date", "type": "date"},
  {"name": "voucher_type", "type": "text"}, {"name": "voucher_number", "type": "text"},
  {"name": "ledger", "type": "text"}, {"name": "amount", "type": "amount"}, {"name": "quantity", "type": "quantity"},
  {"name": "rate", "type": "rate"}, {"name": "is_invoice", "type": "logical"}, {"name": "narration", "type": "text"},
  {"name": "party_name", "type": "text"}, {"name": "reference", "type": "text"},
  {"name": "cost_centre", "type": "text"}, {"name": "line_count", "type": "number"}
])";

Json make_rows() {
  Json rows = Json::array();
  for (int i = 0; i < kRows; ++i) {
    Json row = morvane::bench::voucher_row(i);
    row["cost_centre"] = i % 7 == 0 ? Json(nullptr) : Json("Head office");
    row["line_count"] = i % 4 + 1;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The same rows as the baseline reads them, in the table's column order:
// firm, client, then the fields as configured.
void write_tsv(const fs::path& file, const Json& rows, const Json& fields) {
  std::ofstream out(file);
  for (const auto& row : rows) {
    out << "f1\tc1";
    for (const auto& field : fields) {
      const auto& value = row.at(field.at("name").get_ref<const std::string&>());
      out << '\t';
      if (value.is_string()) {
        out << value.get_ref<const std::string&>();
      } else if (value.is_boolean()) {
        out << (value.get<bool>() ? 1 : 0);
      } else if (!value.is_null()) {
        out << morvane::core::write_json(value);
      }
    }
    out << '\n';
  }
}

// Seconds that `work` takes.
template <class Work>
double timed(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / fmt::format("morvane-store-bench-{}", ::getpid());
  fs::create_directories(folder);
  const Json fields = Json::parse(kFields);
  const Json definition = {{"fields", fields}};

  // Baseline: the sqlite3 shell importing a tab-separated file into the same table.
  const fs::path tsv = folder / "rows.tsv";
  // Ours: the rows as the cells an import stores; the JSON is dropped once
  // both have what they read.
  const auto batch = [&] {
    const Json rows = make_rows();
    write_tsv(tsv, rows, fields);
    return morvane::test::row_batch(rows);
  }();
  const std::string create = morvane::store::build_sqlite_create_table("trn_bench", definition);
  const fs::path baseline_db = folder / "baseline.db";
  const fs::path ours_db = folder / "ours.db";
  bool baseline_failed = false;
  const auto baseline_run = [&] {
    baseline_failed = !morvane::bench::sqlite3_import(baseline_db, create, tsv, "trn_bench") || baseline_failed;
  };

  // Ours, on a pool as the program opens it; the table made before the clock starts.
  std::optional<morvane::store::SqlitePool> pool;
  const auto prepare_ours = [&] {
    morvane::bench::open_fresh_database(pool, ours_db);
    pool->execute(morvane::store::kCreateSyncStatusTable);
    pool->execute(morvane::store::build_sqlite_create_table("trn_bench", definition));
  };
  prepare_ours();
  const auto ours_run = [&] {
    morvane::core::out::Capture quiet;
    morvane::store::TableRowsWriter writer(*pool, "trn_bench", "c1", "f1");
    writer.add(batch);
    writer.finish(std::chrono::system_clock::now());
  };

  std::vector<double> ours_times, baseline_times;
  for (int run = 0; run < kRuns; ++run) {
    ours_times.push_back(timed(ours_run));
    prepare_ours();
    baseline_times.push_back(timed(baseline_run));
  }
  if (baseline_failed) {
    std::fprintf(stderr, "sqlite3 .import failed (is the sqlite3 command installed?)\n");
    return 1;
  }
  const double ours = morvane::bench::median(ours_times);
  const double baseline = morvane::bench::median(baseline_times);

  fmt::print("TableRowsWriter, {} rows x 15 columns: {:.3f} s (median of {})\n", kRows, ours, kRuns);
  fmt::print("sqlite3 .import baseline:               {:.3f} s\n", baseline);
  morvane::bench::report_goal("TableRowsWriter / sqlite3 .import", ours / baseline, morvane::bench::Better::lower, 1.0,
                              "");
  morvane::bench::print_peak_memory();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
