/*
 * Runs a LocalStore against a SQLite file in a temporary home folder and checks what it prints,
 * what it leaves on disk and how it recovers when opening fails. The fixture supplies the home,
 * the expected address and the runtime; each test builds its own store over that home and runs its
 * coroutines to the end. Tests that need overlapping calls spawn coroutines and collect their
 * futures. Output checks see only what is printed after their Capture is made, so its place in a
 * test matters.
 */
#include "store/db_pool.hpp"

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/out.hpp"
#include "support/temp_home.hpp"
#include "support/test_settings.hpp"

namespace morvane::store {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class LocalStoreTest : public ::testing::Test {
 protected:
  // Spelled out by hand rather than asked of the store, so a changed layout under the home fails
  // the comparisons.
  std::filesystem::path folder() const { return home.path() / ".morvane" / "hub" / "data"; }
  std::filesystem::path file() const { return folder() / "morvane.db"; }
  std::string url() const { return "sqlite:" + file().string(); }

  LocalStore new_store() const { return LocalStore(morvane::test::home_settings(home.path().string())); }

  morvane::test::TempHome home;
  // Declared after `home` and so destroyed before it: the folder outlives the runtime.
  core::Runtime runtime{4};
};

TEST_F(LocalStoreTest, FirstRunCreatesTheFileInWalMode) {
  LocalStore store = new_store();
  core::out::Capture capture;
  runtime.run(store.init_database());
  EXPECT_THAT(capture.out_lines(), ElementsAre("Database URL set to: " + url(), "Initializing database at: " + url(),
                                               "Creating new database at: " + url()));
  // WAL mode is recorded in the database file, so a second, read-only connection can see it.
  SQLite::Database check(file(), SQLite::OPEN_READONLY);
  EXPECT_EQ(check.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST_F(LocalStoreTest, LaterRunsOpenTheExistingFileAndLaterCallsPrintNothing) {
  // Runs before the capture, so its lines do not count. The file it leaves is why the next store
  // prints no "Creating new database" line.
  runtime.run(new_store().init_database());
  LocalStore store = new_store();
  core::out::Capture capture;
  const auto first = runtime.run(store.init_database());
  const auto second = runtime.run(store.init_database());
  const auto third = runtime.run(store.get_db_pool());
  EXPECT_THAT(capture.out_lines(), ElementsAre("Database URL set to: " + url(), "Initializing database at: " + url()));
  EXPECT_TRUE(first == second);
  EXPECT_TRUE(first == third);
}

TEST_F(LocalStoreTest, ConcurrentFirstCallersShareOneInitialisation) {
  LocalStore store = new_store();
  core::out::Capture capture;
  std::mutex pools_mutex;
  std::vector<DbPool> pools;
  // A coroutine lambda reaches its captures through the closure object, so `caller` and the locals
  // it refers to must outlive the spawned calls; the futures are waited for before the results are
  // read.
  auto caller = [&](bool through_get_db_pool) -> core::Task<void> {
    std::optional<DbPool> pool;
    if (through_get_db_pool) {
      pool = co_await store.get_db_pool();
    } else {
      pool = co_await store.init_database();
    }
    // Taken only after the co_await: a std::mutex must be unlocked by the thread that locked it,
    // and a coroutine may resume on another.
    std::lock_guard lock(pools_mutex);
    pools.push_back(*pool);
  };
  std::vector<std::future<void>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(core::asio::co_spawn(runtime.executor(), caller(i % 2 == 1), core::asio::use_future));
  }
  for (auto& call : calls) call.get();
  ASSERT_EQ(pools.size(), 8u);
  for (const auto& pool : pools) EXPECT_TRUE(pool == pools.front());
  const auto lines = capture.out_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Initializing database at: " + url()), 1);
}

TEST_F(LocalStoreTest, AFailedInitialisationIsRetriedWithoutWorkingOutTheAddressAgain) {
  LocalStore store = new_store();
  core::out::Capture capture;
  std::filesystem::create_directories(file());  // a folder where the file should be: it cannot be opened
  EXPECT_THROW(runtime.run(store.init_database()), SQLite::Exception);
  // get_db_pool puts its own prefix on the error, where init_database lets the SQLite exception
  // through.
  try {
    runtime.run(store.get_db_pool());
    FAIL() << "expected a failure";
  } catch (const std::exception& error) {
    EXPECT_THAT(error.what(), StartsWith("Failed to initialize database: "));
  }
  std::filesystem::remove(file());
  runtime.run(store.get_db_pool());
  const auto lines = capture.out_lines();
  // Three attempts were made, two failing and one succeeding: each announces the initialisation,
  // but the address is worked out once and kept.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Database URL set to: " + url()), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Initializing database at: " + url()), 3);
  EXPECT_TRUE(std::filesystem::is_regular_file(file()));
}

TEST_F(LocalStoreTest, AnUncreatableFolderIsReportedOnStandardError) {
  std::ofstream(home.path() / ".morvane") << "a file in the way";
  LocalStore store = new_store();
  core::out::Capture capture;
  try {
    runtime.run(store.init_database());
    FAIL() << "expected a failure";
  } catch (const std::exception& error) {
    EXPECT_THAT(error.what(), StartsWith("Failed to get database URL: "));
  }
  ASSERT_EQ(capture.error_lines().size(), 1u);
  EXPECT_THAT(capture.error_lines()[0], StartsWith("Failed to get database URL: "));
  EXPECT_TRUE(capture.out_lines().empty());
}

TEST_F(LocalStoreTest, TheLockServesWaitersInArrivalOrder) {
  const auto pool = runtime.run(new_store().init_database());
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  std::promise<void> holding;
  auto holder = [&]() -> core::Task<void> {
    auto lock = co_await pool.lock();
    note("import starts");
    holding.set_value();
    // Holding the lock for a while gives the waiter time to queue behind it.
    co_await core::sleep_for(std::chrono::milliseconds(50));
    // The waiter inserts into this table, so running too early would also fail there and surface
    // in queued.get().
    lock.pool().execute("CREATE TABLE IF NOT EXISTS t (a)");
    note("import ends");
  };
  auto waiter = [&]() -> core::Task<void> {
    auto lock = co_await pool.lock();
    note("report runs");
    lock.pool().execute("INSERT INTO t VALUES (1)");
  };
  auto started = core::asio::co_spawn(runtime.executor(), holder(), core::asio::use_future);
  // Without this wait the waiter could be spawned first and take the lock before the holder.
  holding.get_future().wait();
  auto queued = core::asio::co_spawn(runtime.executor(), waiter(), core::asio::use_future);
  started.get();
  queued.get();
  EXPECT_THAT(order, ElementsAre("import starts", "import ends", "report runs"));
}

}  // namespace
}  // namespace morvane::store
