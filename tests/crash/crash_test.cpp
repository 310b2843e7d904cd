// Sudden stops: the program is killed with SIGKILL part-way through an
// import, an analytics sync and a full report run, restarted, and its
// database checked: intact, every table holding either what it held before
// the step or what an uninterrupted step leaves (per imported table together
// with its sync_status and sync_metadata rows), and the next run of the step
// ending where an uninterrupted run ends. Half of the kills fall at a random
// time within the step, half just before a random one of the step's database
// steps (the points between two transactions). A full disk makes an import
// fail table by table without losing what was stored before.
//
// The random draws come from one seed, printed; CRASH_SEED=N replays a run.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analytics/analytics_standin.hpp"
#include "core/json.hpp"
#include "support/temp_home.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Clock = std::chrono::steady_clock;

constexpr int kTrials = 20;
// The import's books are large enough that a kill lands inside a table's
// transaction most of the time, and small enough for twenty runs under the
// sanitizers; the sync and the report run do with smaller ones.
constexpr int kLargeBooks = 300;
constexpr int kSmallBooks = 60;
// Files may grow this far on the full disk: room for a small table's
// transaction, not for a large one's.
constexpr std::uint64_t kFullDiskBytes = 128 * 1024;
constexpr std::string_view kClient = "client-crash";
constexpr std::string_view kFirm = "firm-crash";
constexpr std::string_view kUser = "crash-user";
constexpr std::string_view kPassword = "crash-password";

std::uint64_t seed() {
  static const std::uint64_t value = [] {
    if (const char* given = std::getenv("CRASH_SEED"))
      return static_cast<std::uint64_t>(std::strtoull(given, nullptr, 10));
    return static_cast<std::uint64_t>(std::random_device{}());
  }();
  return value;
}

// How one run of the driver ended.
struct Ending {
  bool killed = false;  // by SIGKILL
  int exit_code = -1;   // when it exited
  std::string output;
  // From the start of the command to the end of the process.
  Clock::duration duration{};

  // The answer line's text after "resolved: ", when the call resolved.
  std::optional<Json> answer() const {
    const auto at = output.rfind("resolved: ");
    if (at == std::string::npos) return std::nullopt;
    return Json::parse(output.substr(at + 10, output.find('\n', at) - at - 10));
  }
  std::uint64_t boundaries() const {
    const auto at = output.rfind("boundaries: ");
    return at == std::string::npos ? 0 : std::stoull(output.substr(at + 12));
  }
};

// How a run is to be stopped, if at all.
struct Kill {
  std::optional<Clock::duration> after{};
  std::uint64_t at_boundary = 0;
  std::uint64_t file_size_limit = 0;
};

std::string describe(const Kill& kill) {
  if (kill.after) {
    return "killed " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*kill.after).count()) +
           " ms into the command";
  }
  if (kill.at_boundary > 0) return "killed before database step " + std::to_string(kill.at_boundary);
  return "not killed";
}

// A table's rows as sorted texts, without the columns that only say when
// something was written.
using Rows = std::vector<std::string>;

bool is_time_column(const std::string& name) {
  return name == "last_sync_timestamp" || name == "update_timestamp" || name == "extraction_timestamp" ||
         name == "created_at";
}

// Each row as "name=value;" for each column in table order.
Rows read_rows(SQLite::Statement& query) {
  Rows rows;
  while (query.executeStep()) {
    std::string row;
    for (int i = 0; i < query.getColumnCount(); ++i) {
      const std::string name = query.getColumnName(i);
      if (is_time_column(name)) continue;
      const SQLite::Column column = query.getColumn(i);
      row += name + "=";
      if (column.isNull()) {
        row += "(null)";
      } else if (name == "data") {
        Json data = Json::parse(column.getString());
        data.erase("extraction_timestamp");
        row += core::write_json(data);
      } else {
        row += column.getString();
      }
      row += ";";
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The database as units that a step must change all at once: an imported
// table's rows with its sync_status and sync_metadata rows; every other table
// by itself.
using State = std::map<std::string, Rows>;

State read_state(const fs::path& file, std::string& integrity) {
  SQLite::Database database(file, SQLite::OPEN_READWRITE);
  integrity = database.execAndGet("PRAGMA integrity_check").getString();
  std::set<std::string> tables;
  {
    SQLite::Statement names(database, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (names.executeStep()) tables.insert(names.getColumn(0).getString());
  }
  std::set<std::string> kept;  // the names sync_status and sync_metadata rows went to
  State state;
  for (const auto& table : tables) {
    if (table == "sync_status" || table == "sync_metadata") continue;
    Rows& unit = state[table];
    SQLite::Statement all(database, "SELECT * FROM \"" + table + "\"");
    unit = read_rows(all);
    for (const std::string side : {"sync_status", "sync_metadata"}) {
      if (!tables.contains(side)) continue;
      SQLite::Statement query(database, "SELECT * FROM " + side + " WHERE table_name = ?");
      query.bind(1, table);
      for (auto& row : read_rows(query)) unit.push_back(side + ": " + row);
    }
    kept.insert(table);
  }
  // Status rows of tables that do not exist (the config table's, a report's).
  for (const char* side : {"sync_status", "sync_metadata"}) {
    if (!tables.contains(side)) continue;
    SQLite::Statement names(database, std::string("SELECT DISTINCT table_name FROM ") + side);
    while (names.executeStep()) {
      const std::string table = names.getColumn(0).getString();
      if (kept.contains(table)) continue;
      SQLite::Statement query(database, std::string("SELECT * FROM ") + side + " WHERE table_name = ?");
      query.bind(1, table);
      state[std::string(side) + " of " + table] = read_rows(query);
    }
  }
  return state;
}

State read_state(const fs::path& file) {
  std::string integrity;
  State state = read_state(file, integrity);
  EXPECT_EQ(integrity, "ok");
  return state;
}

// The rows of `rows` that `other` lacks, a few of them.
std::string shown(const Rows& rows, const Rows& other) {
  std::string text = std::to_string(rows.size()) + " rows";
  std::size_t listed = 0;
  for (const auto& row : rows) {
    if (listed == 3) break;
    if (std::find(other.begin(), other.end(), row) != other.end()) continue;
    text += "\n    " + row.substr(0, 300);
    ++listed;
  }
  return text;
}

// Every unit holds what it held before or what the uninterrupted step left;
// `also` may accept a unit's state besides those two.
void expect_before_or_after(const State& state, const State& before, const State& after,
                            const std::function<bool(const Rows&, const Rows&)>& also = {}) {
  std::set<std::string> units;
  for (const auto* side : {&state, &before, &after}) {
    for (const auto& [unit, rows] : *side) units.insert(unit);
  }
  static const Rows none;
  const auto of = [](const State& side, const std::string& unit) -> const Rows& {
    const auto found = side.find(unit);
    return found == side.end() ? none : found->second;
  };
  for (const auto& unit : units) {
    const Rows& now = of(state, unit);
    if (now == of(before, unit) || now == of(after, unit) || (also && also(now, of(before, unit)))) continue;
    ADD_FAILURE() << unit << " holds neither its rows from before the step nor those after it:\n  now "
                  << shown(now, of(after, unit)) << "\n  not before " << shown(of(before, unit), now)
                  << "\n  not after " << shown(of(after, unit), now);
  }
}

fs::path database_in(const fs::path& home) { return home / ".morvane" / "hub" / "data" / "morvane.db"; }

void copy_database(const fs::path& from_home, const fs::path& to_home) {
  fs::remove_all(to_home / ".morvane");
  fs::create_directories(database_in(to_home).parent_path());
  for (const char* suffix : {"", "-wal"}) {
    const fs::path file = database_in(from_home).string() + suffix;
    if (fs::exists(file)) fs::copy_file(file, database_in(to_home).string() + suffix);
  }
}

class CrashSafety : public ::testing::Test {
 protected:
  CrashSafety() : analytics_(std::string(kUser), std::string(kPassword)) {
    static bool printed = false;
    if (!printed) {
      std::cout << "crash test seed: " << seed() << " (replay with CRASH_SEED=" << seed() << ")\n";
      printed = true;
    }
    random_.seed(seed() + std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    analytics_.create_database("morvane_tally");

    fs::create_directories(home_.path() / "work" / "config");
    std::ifstream shipped(fs::path(MORVANE_SOURCE_DIR) / "config" / "tally-export-config.yaml");
    std::string config((std::istreambuf_iterator<char>(shipped)), {});
    const auto port = config.find("9000");
    config.replace(port, 4, std::to_string(tally_.port()));
    std::ofstream(home_.path() / "work" / "config" / "tally-export-config.yaml") << config;
  }

  void add_books(int vouchers) { standins::add_demo_company(tally_, 7, vouchers); }

  fs::path home(const std::string& name) const { return home_.path() / name; }

  // Runs the driver with `home` as HOME, stopped as `kill` says.
  Ending run(const fs::path& home, std::string_view command, const Kill& kill = {},
             const standins::AnalyticsStandin* analytics = nullptr) {
    if (!analytics) analytics = &analytics_;
    fs::create_directories(home);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("HOME=") && !text.starts_with("CLICKHOUSE_") && !text.starts_with("MORVANE_") &&
          !text.starts_with("CRASH_")) {
        environment.emplace_back(text);
      }
    }
    environment.push_back("HOME=" + home.string());
    environment.push_back("MORVANE_TALLY_ADDRESS=127.0.0.1:" + std::to_string(tally_.port()));
    environment.push_back("CLICKHOUSE_URL=" + analytics->url());
    environment.push_back("CLICKHOUSE_USERNAME=" + std::string(kUser));
    environment.push_back("CLICKHOUSE_PASSWORD=" + std::string(kPassword));
    if (kill.at_boundary > 0) environment.push_back("CRASH_KILL_AT_BOUNDARY=" + std::to_string(kill.at_boundary));
    if (kill.file_size_limit > 0) {
      environment.push_back("CRASH_FILE_SIZE_LIMIT=" + std::to_string(kill.file_size_limit));
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const Json request{{"client_id", kClient}, {"company_name", standins::kDemoCompany}, {"firm_id", kFirm}};
    const std::string arguments = core::write_json(
        command == "sync_to_clickhouse" ? Json{{"clientId", kClient}, {"firmId", kFirm}} : Json{{"request", request}});
    std::string driver = MORVANE_STEP_DRIVER, folder = (home_.path() / "work").string(), name(command);
    std::vector<char*> argv{driver.data(), folder.data(), name.data(), const_cast<char*>(arguments.c_str()), nullptr};

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, driver.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
      close(pipe_ends[0]);
      throw std::runtime_error("could not start the driver");
    }
    Ending ending;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> started;
    bool ended = false;
    std::thread reader([&] {
      char buffer[65536];
      for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        const std::lock_guard lock(mutex);
        ending.output.append(buffer, static_cast<std::size_t>(got));
        if (!started && ending.output.find("started\n") != std::string::npos) started = Clock::now();
        changed.notify_all();
      }
      const std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    });
    if (kill.after) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return started || ended; });
      if (started && changed.wait_until(lock, *started + *kill.after, [&] { return ended; }) == false) {
        ::kill(child, SIGKILL);
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    reader.join();
    if (started) ending.duration = Clock::now() - *started;
    close(pipe_ends[0]);
    ending.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) ending.exit_code = WEXITSTATUS(status);
    return ending;
  }

  // Runs to the end, expecting the call to resolve.
  Ending run_through(const fs::path& home, std::string_view command,
                     const standins::AnalyticsStandin* analytics = nullptr) {
    Ending ending = run(home, command, {}, analytics);
    EXPECT_EQ(ending.exit_code, 0) << ending.output.substr(ending.output.size() > 4000 ? ending.output.size() - 4000
                                                                                       : 0);
    return ending;
  }

  // The step from `before_home`'s database: first uninterrupted, timed, then
  // kTrials times killed and checked, each trial finished by a further run
  // that must leave what the uninterrupted one left. `analytics_for_trial`
  // gives each run its analytics server; `check` adds the step's own checks.
  struct StepChecks {
    std::function<const standins::AnalyticsStandin*()> analytics_for_trial = [] { return nullptr; };
    // Given a unit's rows now and before the step.
    std::function<bool(const Rows&, const Rows&)> also_accepted{};
    std::function<void(const State&, const standins::AnalyticsStandin*)> after_kill{};
    std::function<void(const standins::AnalyticsStandin*)> after_finish{};
  };

  void kill_repeatedly(const fs::path& before_home, std::string_view command, const StepChecks& checks) {
    const State before = read_state(database_in(before_home));
    const fs::path reference = home("reference");
    copy_database(before_home, reference);
    const auto reference_analytics = checks.analytics_for_trial();
    const Ending uninterrupted = run_through(reference, command, reference_analytics);
    const auto duration = uninterrupted.duration;
    const State after = read_state(database_in(reference));
    if (checks.after_finish) checks.after_finish(reference_analytics);
    ASSERT_NE(before, after) << "the step changes nothing to check";
    const std::uint64_t boundaries = uninterrupted.boundaries();
    ASSERT_GT(boundaries, 0u);
    std::cout << command << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()
              << " ms uninterrupted, " << boundaries << " database steps\n";

    // The kill points, drawn before any trial runs, so that a seed always
    // gives the same ones.
    std::vector<Kill> kills(kTrials);
    for (int trial = 0; trial < kTrials; ++trial) {
      if (trial % 2 == 0) {
        kills[trial].after = std::chrono::duration_cast<Clock::duration>(
            duration * std::uniform_real_distribution<double>(0.0, 1.0)(random_));
      } else {
        kills[trial].at_boundary = std::uniform_int_distribution<std::uint64_t>(1, boundaries)(random_);
      }
    }
    // Two trials at a time, each in a home of its own.
    std::atomic<int> next{0}, killed{0};
    const auto work = [&](int worker) {
      for (int trial; (trial = next++) < kTrials && !HasFailure();) {
        const Kill& kill = kills[trial];
        SCOPED_TRACE(fmt::format("{} trial {}: {} (seed {})", command, trial, describe(kill), seed()));
        const fs::path trial_home = home("trial-" + std::to_string(worker));
        copy_database(before_home, trial_home);
        const auto analytics = checks.analytics_for_trial();
        const Ending ending = run(trial_home, command, kill, analytics);
        std::string integrity;
        const State state = read_state(database_in(trial_home), integrity);
        EXPECT_EQ(integrity, "ok");
        if (!ending.killed) {
          // It ended before its kill, and must have ended as the uninterrupted run did.
          EXPECT_EQ(ending.exit_code, 0) << ending.output;
          EXPECT_EQ(state, after);
          continue;
        }
        ++killed;
        expect_before_or_after(state, before, after, checks.also_accepted);
        if (checks.after_kill) checks.after_kill(state, analytics);

        run_through(trial_home, command, analytics);
        EXPECT_EQ(read_state(database_in(trial_home)), after) << "the run after the kill ends elsewhere";
        if (checks.after_finish) checks.after_finish(analytics);
      }
    };
    std::thread second(work, 1);
    work(0);
    second.join();
    // Most kills must land inside the step, or the test shows nothing.
    if (!HasFailure()) {
      EXPECT_GE(killed.load(), kTrials / 2);
    }
  }

  // Every master and voucher altered in Tally: the next import brings all of
  // them again.
  void alter_everything() {
    for (const char* type :
         {"Group", "Ledger", "VoucherType", "Unit", "Godown", "StockGroup", "StockItem", "CostCentre", "Voucher"}) {
      for (const auto& object : tally_.objects(standins::kDemoCompany, type)) {
        tally_.alter_object(standins::kDemoCompany, object.guid, [](standins::Object&) {});
      }
    }
  }

  test::TempHome home_;
  standins::TallyStandin tally_;
  standins::AnalyticsStandin analytics_;
  std::mt19937_64 random_;
};

TEST_F(CrashSafety, AKilledImportLeavesEachTableBeforeOrAfterAndTheNextImportFinishesIt) {
  // Before: the books imported and synced once; then every object changes.
  add_books(kLargeBooks);
  const fs::path before = home("before");
  run_through(before, "import_tally_data");
  run_through(before, "sync_to_clickhouse");
  alter_everything();
  kill_repeatedly(before, "import_tally_data", {});
}

TEST_F(CrashSafety, AKilledSyncLeavesStatusesTrueToTheServerAndTheNextSyncFinishesIt) {
  add_books(kSmallBooks);
  const fs::path before = home("before");
  run_through(before, "import_tally_data");
  // Each run gets an empty analytics server of its own.
  std::vector<std::unique_ptr<standins::AnalyticsStandin>> servers;
  std::map<std::string, std::vector<std::string>> reference;
  const auto server_rows = [](const standins::AnalyticsStandin* server, const std::string& table) {
    std::vector<std::string> rows;
    try {
      for (Json row : server->rows("morvane_tally", table)) {
        row.erase("sync_version");
        row.erase("update_timestamp");
        rows.push_back(core::write_json(row));
      }
    } catch (const std::invalid_argument&) {
      // No such table on the server yet.
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  // The local tables; the config table has a status row only.
  std::vector<std::string> synced{"config"};
  for (const auto& [unit, rows] : read_state(database_in(before))) {
    if (!unit.starts_with("sync_")) synced.push_back(unit);
  }
  StepChecks checks;
  std::mutex servers_mutex;
  checks.analytics_for_trial = [&] {
    const std::lock_guard lock(servers_mutex);
    servers.push_back(std::make_unique<standins::AnalyticsStandin>(std::string(kUser), std::string(kPassword)));
    servers.back()->create_database("morvane_tally");
    return servers.back().get();
  };
  // A table the sync was busy with when killed: to be taken up again.
  checks.also_accepted = [](const Rows& now, const Rows& before) {
    const auto in_progress = [](const std::string& row) {
      return row.starts_with("sync_status: ") && row.find(";sync_status=in_progress;") != std::string::npos;
    };
    const auto without_status = [](Rows rows) {
      std::erase_if(rows, [](const std::string& row) { return row.starts_with("sync_status: "); });
      return rows;
    };
    return std::any_of(now.begin(), now.end(), in_progress) && without_status(now) == without_status(before);
  };
  // A table marked complete is on the server whole.
  checks.after_kill = [&](const State& state, const standins::AnalyticsStandin* server) {
    const_cast<standins::AnalyticsStandin*>(server)->merge();
    for (const auto& [unit, rows] : state) {
      const bool complete = std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
        return row.starts_with("sync_status: ") && row.find(";sync_status=complete;") != std::string::npos;
      });
      if (!complete || unit.starts_with("sync_status of ")) continue;
      const auto stored = std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
        return !row.starts_with("sync_status: ") && !row.starts_with("sync_metadata: ");
      });
      EXPECT_EQ(server_rows(server, unit).size(), static_cast<std::size_t>(stored))
          << unit << " is marked complete without all its rows on the server";
    }
  };
  // The server ends with the rows an uninterrupted sync gives it.
  checks.after_finish = [&](const standins::AnalyticsStandin* server) {
    const_cast<standins::AnalyticsStandin*>(server)->merge();
    std::map<std::string, std::vector<std::string>> tables;
    for (const auto& table : synced) tables[table] = server_rows(server, table);
    if (reference.empty()) {
      reference = tables;
    } else {
      EXPECT_EQ(tables, reference) << "the server's rows differ from an uninterrupted sync's";
    }
  };
  kill_repeatedly(before, "sync_to_clickhouse", checks);
}

TEST_F(CrashSafety, AKilledReportRunLeavesEachReportBeforeOrAfterAndTheNextRunFinishesIt) {
  add_books(kSmallBooks);
  const fs::path before = home("before");
  run_through(before, "import_tally_report_data");
  // New vouchers change every report's figures.
  const auto vouchers = tally_.objects(standins::kDemoCompany, "Voucher");
  for (std::size_t i = 0; i < vouchers.size(); i += 5) {
    standins::Object copy = vouchers[i];
    copy.guid.clear();
    tally_.add_object(standins::kDemoCompany, "Voucher", copy);
  }
  kill_repeatedly(before, "import_tally_report_data", {});
}

TEST_F(CrashSafety, AFullDiskFailsTheImportClearlyAndKeepsTheRowsStoredBefore) {
  add_books(kLargeBooks);
  const fs::path before = home("before");
  run_through(before, "import_tally_data");
  alter_everything();
  const State earlier = read_state(database_in(before));
  const fs::path reference = home("reference");
  copy_database(before, reference);
  run_through(reference, "import_tally_data");
  const State after = read_state(database_in(reference));

  // Room for the small tables' changes, not for the large ones.
  const fs::path full = home("full");
  copy_database(before, full);
  const Ending ending = run(full, "import_tally_data", {.file_size_limit = kFullDiskBytes});
  ASSERT_FALSE(ending.killed);
  ASSERT_EQ(ending.exit_code, 0) << ending.output;
  const Json answer = *ending.answer();
  std::set<std::string> failed, stored;
  for (const char* section : {"master", "transaction"}) {
    for (const auto& table : answer["tables"][section]) {
      if (table["success"].get<bool>()) {
        stored.insert(table["table"]);
      } else {
        failed.insert(table["table"]);
        EXPECT_NE(table["error"].get<std::string>().find("SQLite storage error: "), std::string::npos)
            << core::write_json(table);
      }
    }
  }
  EXPECT_FALSE(failed.empty()) << core::write_json(answer);
  const State state = read_state(database_in(full));
  for (const auto& table : failed) {
    EXPECT_EQ(state.at(table), earlier.at(table)) << table << " failed but changed";
  }
  for (const auto& table : stored) {
    EXPECT_EQ(state.at(table), after.at(table)) << table << " is reported stored but is not";
  }

  // With room again the next import completes.
  run_through(full, "import_tally_data");
  EXPECT_EQ(read_state(database_in(full)), after);
}

}  // namespace
}  // namespace morvane
