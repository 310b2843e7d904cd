/*
 * Writes sync status marks into a fresh database and reads back whole rows, so every column is
 * checked. A mark is keyed by table, client and firm; the time is passed in, which makes the
 * stored stamp predictable.
 */
#include "store/sync_status.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "store/tables.hpp"
#include "store/temp_database.hpp"

namespace morvane::store {
namespace {

using morvane::test::Rows;
using morvane::test::TempDatabase;

// Callers vary only the second, so the stamp shows which mark wrote a row: 1 gives 23:59:01 and 2
// gives 23:59:02.
core::TimePoint at_second(int second) {
  using namespace std::chrono;
  return sys_days(2025y / March / 7) + hours(23) + minutes(59) + seconds(second);
}

TEST(SyncStatusMark, InsertsThenOverwritesEveryNonKeyColumn) {
  TempDatabase db;
  db.exec(kCreateSyncStatusTable);
  const char* select = "SELECT * FROM sync_status ORDER BY firm_id";
  update_sync_status(db.pool(), "trn_bill", "c1", "f1", "failed", std::nullopt, "upload broke", at_second(1));
  update_sync_status(db.pool(), "trn_bill", "c1", "f2", "pending", 12, std::nullopt, at_second(1));
  EXPECT_EQ(db.rows(select), (Rows{{"trn_bill", "c1", "f1", "2025-03-07 23:59:01", "failed", "NULL", "upload broke"},
                                   {"trn_bill", "c1", "f2", "2025-03-07 23:59:01", "pending", "12", "NULL"}}));
  // Puts in a count of 40 that the next mark, given none, must turn to null instead of leaving in
  // place.
  update_sync_status(db.pool(), "trn_bill", "c1", "f1", "complete", 40, std::nullopt, at_second(2));
  update_sync_status(db.pool(), "trn_bill", "c1", "f1", "pending", std::nullopt, std::nullopt, at_second(2));
  // The later mark wins; an absent count or error clears the earlier one;
  // the other firm's row is untouched.
  EXPECT_EQ(db.rows(select), (Rows{{"trn_bill", "c1", "f1", "2025-03-07 23:59:02", "pending", "NULL", "NULL"},
                                   {"trn_bill", "c1", "f2", "2025-03-07 23:59:01", "pending", "12", "NULL"}}));
}

TEST(SyncStatusMark, FailsBeforeTheTableExists) {
  TempDatabase db;
  // A fresh database has no sync_status table, and marking must throw instead of creating it on
  // demand.
  EXPECT_THROW(update_sync_status(db.pool(), "t", "c", "f", "pending", std::nullopt, std::nullopt, at_second(1)),
               SQLite::Exception);
  EXPECT_FALSE(db.table_exists("sync_status"));
}

}  // namespace
}  // namespace morvane::store
