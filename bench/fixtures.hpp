#pragma once
// What several benchmarks build alike: a voucher-like row, the analytics
// context that points at a stand-in, and the fresh databases of the store and
// import benchmarks with their sqlite3 baseline.

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "analytics/client.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "store/db_pool.hpp"

namespace morvane::bench {

// A ledger table of twelve fields of every type, as the import benchmarks
// configure it.
inline const char* const kLedgerTable = R"({"name": "mst_ledger", "collection": "Ledger", "fields": [
  {"name": "guid", "field": "Guid", "type": "text"}, {"name": "alter_id", "field": "AlterID", "type": "number"},
  {"name": "name", "field": "Name", "type": "text"}, {"name": "parent", "field": "Parent", "type": "text"},
  {"name": "opening_balance", "field": "OpeningBalance", "type": "amount"},
  {"name": "closing_balance", "field": "ClosingBalance", "type": "amount"},
  {"name": "gstin", "field": "PartyGSTIN", "type": "text"}, {"name": "state", "field": "LedStateName", "type": "text"},
  {"name": "is_revenue", "field": "IsRevenue", "type": "logical"},
  {"name": "credit_days", "field": "BillCreditPeriod", "type": "number"},
  {"name": "interest_rate", "field": "InterestRate", "type": "rate"},
  {"name": "created_on", "field": "CreatedDate", "type": "date"}]})";

// Deletes a database with its WAL and shared-memory files: each run starts from none.
inline void remove_database(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
}

// Runs the sqlite3 command line on `database` with `arguments`, each one
// argument of it, its output dropped. False when sqlite3 failed.
inline bool run_sqlite3(const std::filesystem::path& database, std::initializer_list<std::string_view> arguments) {
  std::string command = fmt::format("sqlite3 '{}'", database.string());
  for (const auto argument : arguments) command += fmt::format(" '{}'", argument);
  return std::system((command + " > /dev/null").c_str()) == 0;
}

// The baseline: sqlite3's own `.import` of a tab-separated file into a fresh
// WAL database whose table `create` makes. False when sqlite3 failed.
inline bool sqlite3_import(const std::filesystem::path& database, std::string_view create,
                           const std::filesystem::path& tsv, std::string_view table) {
  remove_database(database);
  return run_sqlite3(database, {"PRAGMA journal_mode = WAL;", fmt::format("{};", create), ".mode tabs",
                                fmt::format(".import {} {}", tsv.string(), table)});
}

// A fresh, empty database in `pool`, opened as the program opens it.
inline void open_fresh_database(std::optional<store::SqlitePool>& pool, const std::filesystem::path& file) {
  pool.reset();
  remove_database(file);
  { SQLite::Database created(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }
  pool.emplace(file, 5);
  pool->execute("PRAGMA journal_mode = WAL");
}

// Row `i` of a voucher table of 13 columns, varied enough that nothing
// compresses or repeats unrealistically.
inline core::Json voucher_row(int i) {
  core::Json row = core::Json::object();
  row["guid"] = fmt::format("{:08x}-1b2c-4d5e-8f90-{:012x}", i / 4, i);
  row["alter_id"] = 1000 + i;
  row["date"] = fmt::format("2024-{:02}-{:02}", i % 12 + 1, i % 28 + 1);
  row["voucher_type"] = i % 3 == 0 ? "Sales" : "Payment";
  row["voucher_number"] = fmt::format("V/{}/{}", i % 97, i);
  row["ledger"] = fmt::format("Ledger account {}", i % 500);
  row["amount"] = (i % 2 == 0 ? 1 : -1) * (i * 13.37);
  row["quantity"] = i % 17 * 1.5;
  row["rate"] = 99.95;
  row["is_invoice"] = i % 2 == 0;
  row["narration"] = i % 5 == 0 ? core::Json(nullptr) : core::Json(fmt::format("Being amount paid towards bill {}", i));
  row["party_name"] = fmt::format("Customer {}", i % 300);
  row["reference"] = fmt::format("REF-{}", i);
  return row;
}

// The analytics server at `url`, without the pause between batches: the
// benchmarks measure the work, not the courtesy pause.
inline analytics::Context analytics_context(std::string url) {
  analytics::Context context{
      core::Settings([url = std::move(url)](std::string_view name) -> std::optional<std::string> {
        if (name == "CLICKHOUSE_URL") return url;
        return std::nullopt;
      }),
      core::Timing{}, core::system_clock()};
  context.timing.analytics_batch_pause = core::Duration(0);
  return context;
}

}  // namespace morvane::bench
