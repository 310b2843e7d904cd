// Storing an imported table: store_table_rows against the sqlite3 command
// line's .import of the same rows from a tab-separated file, in the same run.
// Goal: ours / baseline <= 1.5.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "fixtures.hpp"
#include "report.hpp"

#include "core/json.hpp"
#include "core/out.hpp"
#include "database/sqlite/db_pool.hpp"
#include "database/sqlite/store.hpp"
#include "database/sqlite/tables.hpp"

namespace {

using morvane::core::Json;
namespace fs = std::filesystem;

constexpr int kRows = 200'000;

// 15 columns of mixed kinds, as an accounting export has them.
const char* const kFields = R"([
  {"name": "guid", "type": "text"}, {"name": "alter_id", "type": "number"}, {"name": "date", "type": "date"},
  {"name": "voucher_type", "type": "text"}, {"name": "voucher_number", "type": "text"},
  {"name": "ledger", "type": "text"}, {"name": "amount", "type": "amount"}, {"name": "quantity", "type": "quantity"},
  {"name": "rate", "type": "rate"}, {"name": "is_invoice", "type": "logical"}, {"name": "narration", "type": "text"},
  {"name": "party_name", "type": "text"}, {"name": "reference", "type": "text"},
  {"name": "cost_centre", "type": "text"}, {"name": "line_count", "type": "number"}
])";

std::vector<Json> make_rows() {
  std::vector<Json> rows;
  rows.reserve(kRows);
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
void write_tsv(const fs::path& file, const std::vector<Json>& rows, const Json& fields) {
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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / fmt::format("morvane-store-bench-{}", ::getpid());
  fs::create_directories(folder);
  const Json fields = Json::parse(kFields);
  const Json definition = {{"fields", fields}};
  auto rows = make_rows();

  // Baseline: the sqlite3 shell importing a tab-separated file into the same table.
  const fs::path baseline_db = folder / "baseline.db";
  const fs::path tsv = folder / "rows.tsv";
  write_tsv(tsv, rows, fields);
  const std::string create = morvane::database::build_sqlite_create_table("trn_bench", definition) + ";";
  const std::string command = fmt::format(
      "sqlite3 '{}' 'PRAGMA journal_mode = WAL;' '{}' '.mode tabs' '.import {} trn_bench' > /dev/null",
      baseline_db.string(), create, tsv.string());
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "sqlite3 .import failed (is the sqlite3 command installed?)\n");
    return 1;
  }
  const double baseline = seconds_since(start);

  // Ours, on a pool as the program opens it.
  const fs::path ours_db = folder / "ours.db";
  {
    SQLite::Database created(ours_db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  }
  morvane::database::SqlitePool pool(ours_db, 5);
  pool.execute("PRAGMA journal_mode = WAL");
  pool.execute(morvane::database::kCreateSyncStatusTable);
  pool.execute(morvane::database::build_sqlite_create_table("trn_bench", definition));
  double ours = 0;
  {
    morvane::core::out::Capture quiet;
    start = std::chrono::steady_clock::now();
    morvane::database::store_table_rows(pool, "trn_bench", "c1", "f1", std::move(rows),
                                       std::chrono::system_clock::now());
    ours = seconds_since(start);
  }

  fmt::print("store_table_rows, {} rows x 15 columns: {:.3f} s\n", kRows, ours);
  fmt::print("sqlite3 .import baseline:                {:.3f} s\n", baseline);
  morvane::bench::report_goal("store_table_rows / sqlite3 .import", ours / baseline, morvane::bench::Better::lower, 1.5,
                              "");
  morvane::bench::print_peak_memory();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
