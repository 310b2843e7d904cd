/*
 * Runs the database and sync commands through the command table and checks the exact text each one
 * resolves or rejects with, along with the lines it prints. Each test gets its own environment,
 * whose home holds the database and whose work folder holds the export configuration. The state
 * under test builds up in layers: the pool, then the sync_status table, then the configuration,
 * then a reachable analytics server. A test sets up just the layers it needs, so the error it
 * meets shows how far the command got. Some tests bypass the commands and write rows through
 * SQLite or the store's functions, then read them back through get_sync_status.
 */
#include "reports/database_commands.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/analytics_standin.hpp"
#include "app/command_call.hpp"
#include "core/out.hpp"
#include "reports/pipeline.hpp"
#include "store/db_pool.hpp"
#include "store/report_tables.hpp"
#include "store/sync_status.hpp"
#include "store/tables.hpp"

namespace morvane::reports {
namespace {

using core::Json;
using morvane::test::CommandEnvironment;
using morvane::test::rejects;
using morvane::test::resolves;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kInitialized = R"("SQLite database initialized successfully")";
const std::string kSyncStarted = R"({"message":"Sync to ClickHouse initiated successfully","success":true})";
// The rejection a sync gives when write_export_config has not been called first.
const std::string kNoConfig =
    "Failed to load Tally config: Could not find tally-export-config.yaml file. Make sure it exists in the config "
    "directory.";
// Creating the pool does not create sync_status, so a freshly initialized database still gives
// this error.
const std::string kNoSyncTable = "Failed to fetch sync status: no such table: sync_status";

// Arguments go in with camelCase keys, while the answers name the same values client_id and
// firm_id.
Json ids(const char* client_id, const char* firm_id) { return {{"clientId", client_id}, {"firmId", firm_id}}; }

class DatabaseCommand : public ::testing::Test {
 protected:
  // The address as the commands print it, built from the environment's current database path.
  std::string url() const { return "sqlite:" + environment.database_file().string(); }

  // A configuration with no tables: the sync only looks at the config table.
  void write_export_config() const {
    std::filesystem::create_directories(environment.work() / "config");
    std::ofstream(environment.work() / "config" / "tally-export-config.yaml")
        << "settings:\n  server: \"127.0.0.1\"\nmaster: []\ntransaction: []\n";
  }

  CommandEnvironment environment;
};

TEST_F(DatabaseCommand, InitSqliteDatabaseCreatesThePoolOnce) {
  core::out::Capture capture;
  EXPECT_EQ(environment.call("init_sqlite_database"), resolves(kInitialized));
  // The three lines come from creating the pool. The capture stays open over the second call
  // below, so a pool created again would raise the count above three.
  EXPECT_THAT(capture.out_lines(), ElementsAre("Database URL set to: " + url(), "Initializing database at: " + url(),
                                               "Creating new database at: " + url()));
  EXPECT_TRUE(std::filesystem::exists(environment.database_file()));

  EXPECT_EQ(environment.call("init_sqlite_database"), resolves(kInitialized));
  EXPECT_EQ(capture.out_lines().size(), 3u);
}

// Under the usual umask, files come out readable by every account; the books
// must not. A folder and database left open by an earlier run are closed too.
TEST_F(DatabaseCommand, TheDatabaseIsPrivateToItsOwner) {
  namespace fs = std::filesystem;
  // perms::all also covers the set-id and sticky bits, so a stray one of those fails the
  // comparison as well.
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  // The umask belongs to the whole process. It is fixed at 022 so that a stricter one in the
  // caller's shell, such as 077, cannot make the files private by itself, and it is put back at
  // the end for the tests that follow.
  const mode_t previous = umask(022);
  for (const bool earlier_run : {false, true}) {
    SCOPED_TRACE(earlier_run ? "left open by an earlier run" : "fresh");
    // A separate environment for each pass, not the fixture's: the first pass must find no folder
    // or database from another run.
    CommandEnvironment run;
    const auto database = run.database_file();
    const auto wal = fs::path(database.string() + "-wal");
    if (earlier_run) {
      fs::create_directories(database.parent_path());
      fs::permissions(database.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
      { SQLite::Database created(database, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }
      // The connection above has closed with its scope, so an empty journal file is made by hand
      // to have one with open permissions in place before the command runs.
      std::ofstream(wal) << "";
      for (const auto& file : {database, wal}) {
        fs::permissions(file, owner_only | fs::perms::group_read | fs::perms::others_read);
      }
    }
    EXPECT_EQ(run.call("init_sqlite_database"), resolves(kInitialized));
    run.call("get_sync_status", ids("c", "f"));  // a read opens the journal files
    EXPECT_EQ(mode(database.parent_path()), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(wal));
    // Walks the whole folder instead of a fixed list, so any further file SQLite puts beside the
    // database must be owner-only too.
    for (const auto& file : fs::directory_iterator(database.parent_path())) {
      EXPECT_EQ(mode(file.path()), owner_only) << file.path();
    }
  }
  umask(previous);
}

TEST_F(DatabaseCommand, PoolFailuresAreWordedByEachCommandAndRetried) {
  // A home "folder" that is a file: the database folder cannot be created.
  const auto blocked = environment.home() / "blocked";
  std::ofstream(blocked) << "";
  environment.set("HOME", blocked.string());
  {
    // Spans all three calls: the single line expected at the end is the sync's, which shows that
    // the other two print nothing when the pool fails.
    core::out::Capture capture;
    const auto init = environment.call("init_sqlite_database");
    EXPECT_FALSE(init.resolved);
    EXPECT_THAT(init.text, StartsWith("Failed to initialize SQLite database: Failed to get database URL: "));

    const auto status = environment.call("get_sync_status", ids("c", "f"));
    EXPECT_FALSE(status.resolved);
    EXPECT_THAT(status.text,
                StartsWith("Failed to get database pool: Failed to initialize database: Failed to get database URL: "));

    const auto sync = environment.call("sync_to_clickhouse", ids("c", "f"));
    EXPECT_FALSE(sync.resolved);
    // Sync and status word a pool failure identically, whereas init_sqlite_database puts its own
    // prefix before the same cause.
    EXPECT_EQ(sync.text, status.text);
    EXPECT_THAT(capture.out_lines(), ElementsAre("Attempting to get database pool..."));
  }
  // Once the cause is gone the next call creates the pool.
  environment.set("HOME", environment.home().string());
  EXPECT_EQ(environment.call("init_sqlite_database"), resolves(kInitialized));
}

TEST_F(DatabaseCommand, GetSyncStatusBeforeAnyImportFails) {
  core::out::Capture capture;
  // No init call comes first: the status command creates the pool itself, then fails on the
  // missing table.
  EXPECT_EQ(environment.call("get_sync_status", ids("c", "f")), rejects(kNoSyncTable));
  // Only the pool's own creation lines.
  EXPECT_THAT(capture.out_lines(),
              ElementsAre(StartsWith("Database URL set to: "), StartsWith("Initializing database at: "),
                          StartsWith("Creating new database at: ")));
}

TEST_F(DatabaseCommand, GetSyncStatusAnswersTheRowsOfOneClientAndFirm) {
  ASSERT_EQ(environment.call("init_sqlite_database"), resolves(kInitialized));
  {
    // Opened without OPEN_CREATE, so the init call above must already have made the file. The
    // scope closes this second connection before the commands read the rows.
    SQLite::Database db(environment.database_file(), SQLite::OPEN_READWRITE);
    db.exec(store::kCreateSyncStatusTable);
    // Values go in by column position: table, client, firm, timestamp, status, record count,
    // error. Two rows belong to c1 and f1. The next two each differ from that pair in one
    // identifier, so a query that filtered on just one of them would return too many rows.
    db.exec(
        "INSERT INTO sync_status VALUES "
        "('mst_ledger', 'c1', 'f1', '2025-03-07 10:00:00', 'complete', 42, NULL), "
        "('trn_voucher', 'c1', 'f1', NULL, 'failed', NULL, 'upload \"broke\"'), "
        "('mst_ledger', 'c1', 'f2', NULL, 'pending', NULL, NULL), "
        "('mst_ledger', 'c2', 'f1', NULL, 'pending', NULL, NULL), "
        "('mst_ledger', 'c9', 'f9', NULL, NULL, NULL, NULL)");
  }
  EXPECT_EQ(
      environment.call("get_sync_status", ids("c1", "f1")),
      resolves(R"({"success":true,"tables":[)"
               R"({"client_id":"c1","error_message":null,"firm_id":"f1","last_sync_timestamp":"2025-03-07 10:00:00",)"
               R"("records_count":42,"sync_status":"complete","table_name":"mst_ledger"},)"
               R"({"client_id":"c1","error_message":"upload \"broke\"","firm_id":"f1","last_sync_timestamp":null,)"
               R"("records_count":null,"sync_status":"failed","table_name":"trn_voucher"}]})"));
  // A pair without rows is a success with an empty list. Empty identifiers get the same answer
  // here, while sync_to_clickhouse rejects them.
  EXPECT_EQ(environment.call("get_sync_status", ids("c3", "f1")), resolves(R"({"success":true,"tables":[]})"));
  EXPECT_EQ(environment.call("get_sync_status", ids("", "")), resolves(R"({"success":true,"tables":[]})"));
  // A row without its status cannot be read, and then neither can the list.
  EXPECT_EQ(environment.call("get_sync_status", ids("c9", "f9")),
            rejects(R"(Failed to fetch sync status: unexpected null in column "sync_status")"));
}

TEST_F(DatabaseCommand, SyncToClickhouseRejectsEmptyIdentifiers) {
  struct Case {
    const char* client_id;
    const char* firm_id;
    std::string error;
    std::string warning;
  };
  // The client is checked first, so two empty values report client_id. Just the empty string
  // counts as empty: a single space passes as a client, and the last case therefore fails on
  // firm_id.
  const std::vector<Case> cases = {
      {"", "", "client_id parameter is empty", "WARNING: client_id is empty!"},
      {"", "f", "client_id parameter is empty", "WARNING: client_id is empty!"},
      {"c", "", "firm_id parameter is empty", "WARNING: firm_id is empty!"},
      {" ", "", "firm_id parameter is empty", "WARNING: firm_id is empty!"},
  };
  for (const auto& c : cases) {
    core::out::Capture capture;
    EXPECT_EQ(environment.call("sync_to_clickhouse", ids(c.client_id, c.firm_id)), rejects(c.error));
    EXPECT_THAT(capture.out_lines(), ElementsAre(c.warning));
  }
  // The identifiers are refused before the pool is fetched, so nothing has been created under the
  // home folder.
  EXPECT_FALSE(std::filesystem::exists(environment.home() / ".morvane"));
}

TEST_F(DatabaseCommand, SyncToClickhouseWithoutExportConfigurationFails) {
  core::out::Capture capture;
  // The blank client passes the identifier check, so the call goes on to the pool and fails at the
  // configuration.
  EXPECT_EQ(environment.call("sync_to_clickhouse", ids(" ", "f")), rejects(kNoConfig));
  const auto lines = capture.out_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Attempting to get database pool...");
  EXPECT_THAT(lines.back(), StartsWith("Checking for config at: "));
}

TEST_F(DatabaseCommand, SyncWhileAnalyticsServerIsDownSucceeds) {
  write_export_config();
  core::out::Capture capture;
  // An offline server is not a failure: the answer is the same as for a sync that ran, and the
  // last printed line is what tells them apart.
  EXPECT_EQ(environment.call("sync_to_clickhouse", ids("c", "f")), resolves(kSyncStarted));
  const auto lines = capture.out_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Attempting to get database pool...");
  EXPECT_EQ(lines.back(), "ClickHouse is offline, skipping sync");
  EXPECT_EQ(environment.call("check_clickhouse_status"),
            resolves(R"({"message":"ClickHouse is offline","success":false})"));
}

TEST_F(DatabaseCommand, SyncFailureAndOnlineStatus) {
  write_export_config();
  standins::AnalyticsStandin analytics;
  environment.set("CLICKHOUSE_URL", analytics.url());
  EXPECT_EQ(environment.call("check_clickhouse_status"),
            resolves(R"({"message":"ClickHouse is online","success":true})"));
  // Before any import the sync cannot read sync_status.
  EXPECT_EQ(environment.call("sync_to_clickhouse", ids("c", "f")),
            rejects("Failed to sync to ClickHouse: no such table: sync_status"));
}

// A report whose copy its extraction could not make goes with the next sync,
// from its local row, as the extraction uploads it; a sync whose tables
// failed answers failure and names them.
TEST_F(DatabaseCommand, SyncCopiesPendingReportsAndNamesTheTablesThatFailed) {
  // The configuration lists no tables, so the one table this sync handles comes from the
  // sync_status row written below.
  write_export_config();
  standins::AnalyticsStandin analytics;
  analytics.create_database("morvane_tally");
  environment.set("CLICKHOUSE_URL", analytics.url());
  const store::ReportTable table{.name = "tally_cash_flow", .extra_columns = {}};
  const store::ReportRow row{"c", "f", "2025-04-01 10:00:00", "Acme & Sons", {}, R"({"periods":[]})"};
  auto pool = environment.runtime().run(environment.services().store.get_db_pool());
  {
    // The lock must be released at the end of this block, because the sync and status calls below
    // wait for it.
    auto lock = environment.runtime().run(pool.lock());
    lock.pool().execute(store::kCreateSyncStatusTable);
    store::create_report_table(lock.pool(), table);
    store::save_report_row(lock.pool(), table, row);
    store::update_sync_status(lock.pool(), table.name, "c", "f", store::kStatusPending, std::nullopt, std::nullopt,
                              core::system_clock()());
  }
  // Asks the command afresh at each use, so it shows the state after the latest sync. With no row,
  // at(0) throws.
  const auto status = [&] {
    return Json::parse(environment.call("get_sync_status", ids("c", "f")).text)["tables"].at(0);
  };

  // The server answers the probe, then drops the table check.
  analytics.pass_next(1);
  // Just one request fails, so the second sync below runs against a working server.
  analytics.fail_next(1, standins::AnalyticsStandin::Fault::refused());
  {
    core::out::Capture capture;
    EXPECT_EQ(environment.call("sync_to_clickhouse", ids("c", "f")),
              resolves(R"({"message":"Sync to ClickHouse failed for tally_cash_flow","success":false})"));
    EXPECT_THAT(capture.out_lines(), testing::Contains(StartsWith("Failed to sync table tally_cash_flow: ")));
  }
  EXPECT_EQ(status()["sync_status"], "failed");
  EXPECT_THAT(status()["error_message"].get<std::string>(), Not(IsEmpty()));

  {
    core::out::Capture capture;
    // Nothing is reset in between: the row now says failed instead of pending, and the sync still
    // takes it up.
    EXPECT_EQ(environment.call("sync_to_clickhouse", ids("c", "f")), resolves(kSyncStarted));
    EXPECT_THAT(capture.out_lines(), testing::Contains("Successfully synced table tally_cash_flow"));
  }
  EXPECT_EQ(status()["sync_status"], "complete");
  EXPECT_EQ(status()["records_count"], 1);
  const auto copies = analytics.rows("morvane_tally", "tally_cash_flow");
  ASSERT_EQ(copies.size(), 1u);
  Json copy = copies[0];
  // The stored copy carries sync_version, which analytics_row does not produce, so it is removed
  // before comparing.
  copy.erase("sync_version");
  EXPECT_EQ(copy, reports::analytics_row(table, row));
}

// get_sync_status and sync_to_clickhouse wait for the database lock;
// init_sqlite_database and check_clickhouse_status never take it.
TEST_F(DatabaseCommand, OnlyStatusAndSyncWaitForTheLock) {
  ASSERT_EQ(environment.call("init_sqlite_database"), resolves(kInitialized));
  auto pool = environment.runtime().run(environment.services().store.get_db_pool());
  auto lock = environment.runtime().run(pool.lock());

  // dispatch hands back a future instead of waiting, so both commands can be pending while this
  // thread holds the lock.
  auto status = environment.dispatch("get_sync_status", ids("c", "f"));
  auto sync = environment.dispatch("sync_to_clickhouse", ids("c", "f"));
  EXPECT_EQ(environment.call("init_sqlite_database"), resolves(kInitialized));
  EXPECT_EQ(environment.call("check_clickhouse_status"),
            resolves(R"({"message":"ClickHouse is offline","success":false})"));
  EXPECT_EQ(status.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The sync has already had the 200 ms spent waiting on status, so a poll without delay is
  // enough.
  EXPECT_EQ(sync.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  lock.unlock();
  // Once the lock is free each command goes on to its own first obstacle: status lacks the table,
  // sync lacks the configuration.
  EXPECT_EQ(morvane::test::wait_for(status), rejects(kNoSyncTable));
  EXPECT_EQ(morvane::test::wait_for(sync), rejects(kNoConfig));
}

}  // namespace
}  // namespace morvane::reports
