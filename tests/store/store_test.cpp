/*
 * Imports rows into a temporary SQLite database through TableRowsWriter and reads the tables back
 * to check which earlier rows survive. An import is one writer: batches go in through add, and
 * finish makes the replacement take effect and marks the table pending for that client and firm.
 * What is deleted depends on the sync status left by the previous import, on whether the table has
 * a guid, and on whether the export is whole. Most tests therefore set the stage with an earlier
 * import, often followed by an explicit status mark, before the import they check.
 */
#include "store/store.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/out.hpp"
#include "store/sync_metadata.hpp"
#include "store/sync_status.hpp"
#include "store/tables.hpp"
#include "store/temp_database.hpp"
#include "support/row_batches.hpp"

namespace morvane::store {
namespace {

using core::Json;
using morvane::test::Rows;
using ::testing::ElementsAre;

RowBatch rows_of(const char* text) { return morvane::test::row_batch(Json::parse(text)); }

// The status stamp, which these tests do not look at.
const core::TimePoint kNow{};

// The rows of one import in one batch.
TableResult store_rows(SqlitePool& pool, std::string_view table, std::string_view client_id, std::string_view firm_id,
                       const RowBatch& rows) {
  // If add or finish throws, the writer goes out of scope unfinished and its work is dropped, so a
  // failed import needs no cleanup here. The line and export modes are left at their defaults.
  TableRowsWriter writer(pool, table, client_id, firm_id);
  writer.add(rows);
  return writer.finish(kNow);
}

// The three tables differ in how their rows can be replaced: mst_ledger has a guid, mst_plain has
// none to match on, and raw_trn_line also numbers its lines within a guid.
class StoreTableRows : public ::testing::Test {
 protected:
  StoreTableRows() {
    // Besides the listed fields, the tables get the client_id and firm_id columns the queries
    // below filter on, and raw_trn_line gets line_id. The sync_status table is created here too.
    create_tables(db.pool(), Json::parse(R"({
      "master": [{"name": "mst_ledger", "fields": [{"name": "guid", "type": "text"}, {"name": "name", "type": "text"},
                                                   {"name": "amount", "type": "amount"},
                                                   {"name": "is_active", "type": "logical"},
                                                   {"name": "extra", "type": "text"}]},
                 {"name": "mst_plain", "fields": [{"name": "name", "type": "text"}]}],
      "transaction": [{"name": "raw_trn_line", "fields": [{"name": "guid", "type": "text"},
                                                          {"name": "amount", "type": "amount"}]}]
    })"));
  }

  // Sorted by guid, so insertion order does not matter to callers. Values come back as text, with
  // a database null read as "NULL".
  Rows ledger(const std::string& client = "c1", const std::string& firm = "f1") {
    return db.rows("SELECT guid, name FROM mst_ledger WHERE client_id = '" + client + "' AND firm_id = '" + firm +
                   "' ORDER BY guid");
  }

  // Not filtered by client or firm: a test that imports for several pairs would get a row for each
  // of them.
  Rows status(const std::string& table) {
    return db.rows("SELECT sync_status, records_count FROM sync_status WHERE table_name = '" + table + "'");
  }

  morvane::test::TempDatabase db;
};

TEST_F(StoreTableRows, ReplacesOnlyThePairsRowsAndMarksThemPending) {
  store_rows(db.pool(), "mst_ledger", "c2", "f1", rows_of(R"([{"guid": "x", "name": "other client"}])"));
  store_rows(db.pool(), "mst_ledger", "c1", "f2", rows_of(R"([{"guid": "y", "name": "other firm"}])"));
  // The pair has no rows yet, but the mark still matters: its count of 5 must give way to the 2
  // rows of the import below.
  update_sync_status(db.pool(), "mst_ledger", "c1", "f1", "complete", 5, std::nullopt, kNow);

  core::out::Capture capture;
  const auto result =
      store_rows(db.pool(), "mst_ledger", "c1", "f1",
                 rows_of(R"([{"guid": "a", "name": "Cash", "client_id": "spoofed"}, {"guid": "b", "name": "Bank"}])"));
  EXPECT_EQ(core::write_json(result), R"({"table":"mst_ledger","success":true,"count":2,"error":null})");
  EXPECT_THAT(capture.out_lines(),
              ElementsAre("Deleted existing data for table mst_ledger with client_id c1 and firm_id f1",
                          "Inserted 2 records into table mst_ledger"));
  // Finding both rows under c1 also shows that the "spoofed" client_id carried by the first one
  // was not used.
  EXPECT_EQ(ledger(), (Rows{{"a", "Cash"}, {"b", "Bank"}}));
  EXPECT_EQ(ledger("c2", "f1"), (Rows{{"x", "other client"}}));
  EXPECT_EQ(ledger("c1", "f2"), (Rows{{"y", "other firm"}}));
  EXPECT_EQ(db.rows("SELECT sync_status, records_count FROM sync_status WHERE client_id = 'c1' AND firm_id = 'f1'"),
            (Rows{{"pending", "2"}}));
}

TEST_F(StoreTableRows, SyncedRowsAreReplacedWhole) {
  store_rows(db.pool(), "mst_ledger", "c1", "f1",
             rows_of(R"([{"guid": "a"}, {"guid": "b"}, {"guid": "c"}, {"guid": "d"}, {"guid": "e"}])"));
  // The first import left the pair pending. Without this mark, a to e would be kept beside f and
  // g.
  update_sync_status(db.pool(), "mst_ledger", "c1", "f1", "complete", 5, std::nullopt, kNow);
  store_rows(db.pool(), "mst_ledger", "c1", "f1", rows_of(R"([{"guid": "f"}, {"guid": "g"}])"));
  EXPECT_EQ(ledger(), (Rows{{"f", "NULL"}, {"g", "NULL"}}));
}

// Two imports before a sync: the first import's rows must still reach the
// analytics server, so only the guids that arrived again are replaced.
TEST_F(StoreTableRows, UnsyncedRowsOfOtherGuidsAreKept) {
  // All three states mean the rows have not reached the server, so each must lead to the same
  // merge.
  for (const char* unsynced : {"pending", "in_progress", "failed"}) {
    SCOPED_TRACE(unsynced);
    store_rows(db.pool(), "mst_ledger", "c1", "f1",
               rows_of(R"([{"guid": "a", "name": "A1"}, {"guid": "b", "name": "B1"}, {"guid": "c", "name": "C1"}])"));
    update_sync_status(db.pool(), "mst_ledger", "c1", "f1", unsynced, std::nullopt, std::nullopt, kNow);
    // Of a, b and c only b arrives again, so its row is replaced, d is added, and a and c stay.
    const auto result = store_rows(db.pool(), "mst_ledger", "c1", "f1",
                                   rows_of(R"([{"guid": "b", "name": "B2"}, {"guid": "d", "name": "D2"}])"));
    EXPECT_EQ(result.count, 2u);
    EXPECT_EQ(ledger(), (Rows{{"a", "A1"}, {"b", "B2"}, {"c", "C1"}, {"d", "D2"}}));
    // The count is that of the latest import, 2, not the 4 rows now in the table.
    EXPECT_EQ(status("mst_ledger"), (Rows{{"pending", "2"}}));

    update_sync_status(db.pool(), "mst_ledger", "c1", "f1", "complete", 4, std::nullopt, kNow);
    store_rows(db.pool(), "mst_ledger", "c1", "f1", rows_of(R"([{"guid": "e", "name": "E3"}])"));
    EXPECT_EQ(ledger(), (Rows{{"e", "E3"}}));
    // The import of e left the pair pending again. Unless it is marked complete, e would survive
    // into the next pass and break its expected rows.
    update_sync_status(db.pool(), "mst_ledger", "c1", "f1", "complete", 1, std::nullopt, kNow);
  }
}

// A whole export holds every object there is: unsynced rows of guids it
// lacks go too, with no row at all as well, and the analytics copy is
// marked for replacement with the new last AlterID and its scope.
TEST_F(StoreTableRows, AWholeExportReplacesUnsyncedRowsAndMarksTheAnalyticsCopy) {
  // finish writes the last AlterID to sync_metadata in this test, so the table has to exist first.
  init_sync_metadata_table(db.pool());
  store_rows(db.pool(), "mst_ledger", "c1", "f1",
             rows_of(R"([{"guid": "a", "name": "A1"}, {"guid": "b", "name": "B1"}])"));
  store_rows(db.pool(), "mst_ledger", "c2", "f1", rows_of(R"([{"guid": "x", "name": "other client"}])"));
  const auto metadata = [&] {
    return db.rows(
        "SELECT client_id, last_alter_id, replace_remote, period_from, period_to, company_name, "
        "definition_sha256 FROM sync_metadata ORDER BY client_id");
  };

  // Each call is a separate import with a writer of its own, always for c1 and f1, so the rows of
  // c2 act as a control.
  const auto whole = [&](const char* rows, std::int64_t alter_id) {
    TableRowsWriter writer(db.pool(), "mst_ledger", "c1", "f1", TableRowsWriter::Lines::at_once,
                           TableRowsWriter::Export::whole);
    writer.add(rows_of(rows));
    return writer.finish(kNow, LastAlterId{alter_id, ImportScope{"2024-04-01", "2025-03-31", "Acme", "f00d"}});
  };
  EXPECT_EQ(whole(R"([{"guid": "b", "name": "B2"}])", 9).count, 1u);
  // Row a was still pending and would have been kept by an import of changes; a whole export that
  // lacks it removes it.
  EXPECT_EQ(ledger(), (Rows{{"b", "B2"}}));
  EXPECT_EQ(metadata(), (Rows{{"c1", "9", "1", "2024-04-01", "2025-03-31", "Acme", "f00d"}}));

  // Cleared by hand so that the 1 read back below must come from the second export and not be left
  // over from the first.
  db.exec("UPDATE sync_metadata SET replace_remote = 0");
  core::out::Capture capture;
  // An empty whole export still does its work: it deletes b, sets the AlterID from 9 down to 0 and
  // marks the pair with a count of 0. An empty import of changes does none of this.
  EXPECT_EQ(whole("[]", 0).count, 0u);
  EXPECT_THAT(capture.out_lines(),
              ElementsAre("Deleted existing data for table mst_ledger with client_id c1 and firm_id f1",
                          "[DEBUG] Updating last alter_id for mst_ledger to 0",
                          "[DEBUG] Updated last alter_id successfully", "Inserted 0 records into table mst_ledger"));
  EXPECT_EQ(ledger(), Rows{});
  EXPECT_EQ(metadata(), (Rows{{"c1", "0", "1", "2024-04-01", "2025-03-31", "Acme", "f00d"}}));
  EXPECT_EQ(ledger("c2", "f1"), (Rows{{"x", "other client"}}));
  EXPECT_EQ(db.rows("SELECT sync_status, records_count FROM sync_status WHERE client_id = 'c1'"),
            (Rows{{"pending", "0"}}));
}

TEST_F(StoreTableRows, TablesWithoutGuidAreReplacedWholeEvenWhenUnsynced) {
  store_rows(db.pool(), "mst_plain", "c1", "f1", rows_of(R"([{"name": "one"}, {"name": "two"}])"));
  // The first import is still pending, yet "one" and "two" go: with no guid there is nothing to
  // tell which rows have arrived again.
  store_rows(db.pool(), "mst_plain", "c1", "f1", rows_of(R"([{"name": "three"}])"));
  EXPECT_EQ(db.rows("SELECT name FROM mst_plain"), (Rows{{"three"}}));
}

TEST_F(StoreTableRows, NumbersLinesWithinEachVoucher) {
  // The carried line_id of 50 is ignored. The lines of v1 get 1 and 2 although v2 stands between
  // them.
  store_rows(db.pool(), "raw_trn_line", "c1", "f1",
             rows_of(R"([{"guid": "v1", "amount": 1, "line_id": 50}, {"guid": "v2", "amount": 2},
                               {"guid": "v1", "amount": 3}])"));
  // Voucher v1 changes; v2's lines keep their numbers.
  store_rows(db.pool(), "raw_trn_line", "c1", "f1",
             rows_of(R"([{"guid": "v1", "amount": 4}, {"guid": "v1", "amount": 5}, {"guid": "v1", "amount": 6}])"));
  // The old lines of v1 are gone, so its numbering starts again at 1. Whole amounts read back as
  // "4.0" because the column stores reals.
  EXPECT_EQ(db.rows("SELECT guid, line_id, amount FROM raw_trn_line ORDER BY guid, line_id"),
            (Rows{{"v1", "1", "4.0"}, {"v1", "2", "5.0"}, {"v1", "3", "6.0"}, {"v2", "1", "2.0"}}));
}

// Large imports arrive in batches: a voucher whose lines straddle two
// batches keeps all of them, numbered on.
TEST_F(StoreTableRows, BatchesOfOneImportAreOneReplacement) {
  store_rows(db.pool(), "raw_trn_line", "c1", "f1",
             rows_of(R"([{"guid": "v1", "amount": 1}, {"guid": "v2", "amount": 2}])"));
  TableRowsWriter writer(db.pool(), "raw_trn_line", "c1", "f1");
  writer.add(rows_of(R"([{"guid": "v1", "amount": 3}])"));
  writer.add(rows_of(R"([{"guid": "v1", "amount": 4}, {"guid": "v3", "amount": 5}])"));
  EXPECT_EQ(writer.finish(kNow).count, 3u);
  EXPECT_EQ(db.rows("SELECT guid, line_id, amount FROM raw_trn_line ORDER BY guid, line_id"),
            (Rows{{"v1", "1", "3.0"}, {"v1", "2", "4.0"}, {"v2", "1", "2.0"}, {"v3", "1", "5.0"}}));
  EXPECT_EQ(status("raw_trn_line"), (Rows{{"pending", "3"}}));
}

TEST_F(StoreTableRows, AnUnfinishedWriterChangesNothing) {
  store_rows(db.pool(), "mst_ledger", "c1", "f1", rows_of(R"([{"guid": "a", "name": "kept"}])"));
  {
    // The block destroys the writer before the table is read. Row a would outlive even a finished
    // import, being pending and of another guid, so it is the absence of b that shows nothing was
    // stored.
    TableRowsWriter writer(db.pool(), "mst_ledger", "c1", "f1");
    writer.add(rows_of(R"([{"guid": "b", "name": "new"}])"));
  }
  EXPECT_EQ(ledger(), (Rows{{"a", "kept"}}));
}

TEST_F(StoreTableRows, BindsEachValueByItsKind) {
  store_rows(db.pool(), "mst_ledger", "c1", "f1",
             rows_of(R"([{"guid": "a", "is_active": true, "amount": -12.5, "name": null, "extra": [1, {"k": "v"}]},
                               {"guid": "b", "is_active": false, "amount": 7}])"));
  // typeof tells a real null from the text "NULL", which the row reader would show alike. Booleans
  // are stored as 1 and 0, nested values as compact JSON text, and fields absent from the second
  // row as null.
  EXPECT_EQ(
      db.rows("SELECT guid, typeof(is_active), is_active, amount, typeof(name), extra FROM mst_ledger "
              "ORDER BY guid"),
      (Rows{{"a", "integer", "1", "-12.5", "null", R"([1,{"k":"v"}])"}, {"b", "integer", "0", "7.0", "null", "NULL"}}));
}

// Rows held as cells are stored value for value: every kind of cell (a text
// with a zero byte and an empty one too), the keys bound from the writer
// whatever the rows carry, line numbers counted across batches, unsynced
// rows of other guids kept, and the order of a batch's rows however many go
// in at once.
TEST_F(StoreTableRows, RowsHeldAsCellsAreStoredValueForValue) {
  using Cell = RowBatch::Cell;
  // A batch of `columns`; each row's cells made by `cells` from the batch.
  const auto batch = [](std::vector<std::string> columns,
                        const std::vector<std::function<std::vector<Cell>(RowBatch&)>>& rows) {
    // The column names are shared and fixed for the batch, so every row must supply its cells in
    // exactly this order.
    RowBatch made(std::make_shared<const std::vector<std::string>>(std::move(columns)));
    for (const auto& cells : rows) {
      // Text cells are created through the batch that will hold them, so each row is a function of
      // the batch. It is called before add_row hands out the slots to fill.
      const std::vector<Cell> values = cells(made);
      std::ranges::copy(values, made.add_row().begin());
    }
    return made;
  };
  const std::vector<std::string> ledger_columns = {"amount", "client_id", "extra", "guid", "is_active", "name"};
  // The cells follow the order of ledger_columns. The inner lambda copies its arguments because it
  // runs later, when the batch is built. The client_id is a decoy, and the empty `extra` must be
  // stored as empty text, not as null.
  const auto ledger_row = [&](const char* guid, Cell amount, Cell is_active, std::optional<std::string> name) {
    return [=](RowBatch& rows) {
      return std::vector<Cell>{
          amount, rows.text("spoofed"), rows.text(""), rows.text(guid), is_active, name ? rows.text(*name) : Cell()};
    };
  };
  // No guid gives an empty cell, stored as null. The line_id of 50 is a decoy that the writer's
  // own number must replace.
  const auto line_row = [](std::optional<std::string> guid, double amount) {
    return [=](RowBatch& rows) {
      return std::vector<Cell>{Cell::real(amount), guid ? rows.text(*guid) : Cell(), Cell::integer(50)};
    };
  };
  const std::vector<std::string> line_columns = {"amount", "guid", "line_id"};

  // `columns` is the select list read back and `stored` the rows it must give. `count` covers only
  // the imported rows: the ledger case counts 3 but stores 4, as an earlier row is kept.
  struct Case {
    const char* table;
    TableRowsWriter::Export exported;
    // Stored before, and not synced since.
    RowBatch earlier;
    std::vector<RowBatch> batches;
    const char* columns;
    std::uint64_t count;
    Rows stored;
  };
  std::vector<Case> cases;
  // Earlier row z is kept and comes first; earlier row a is replaced. The import's own two rows
  // for a both stay, though they arrive in different batches. The length is taken on a BLOB
  // because length() of a text stops at a zero byte; "zero", the zero byte and "byte" make 9, and
  // the string needs that 9 spelled out to keep its tail.
  cases.push_back({"mst_ledger",
                   TableRowsWriter::Export::changes,
                   rows_of(R"([{"guid": "a"}, {"guid": "z"}])"),
                   {},
                   "guid, name, length(CAST(name AS BLOB)), typeof(name), amount, typeof(amount), is_active, "
                   "typeof(is_active), extra, typeof(extra)",
                   3,
                   Rows{{"z", "NULL", "NULL", "null", "NULL", "null", "NULL", "null", "NULL", "null"},
                        {"a", std::string("zero\0byte", 9), "9", "text", "-12.5", "real", "1", "integer", "", "text"},
                        {"b", "NULL", "NULL", "null", "7.0", "real", "0", "integer", "", "text"},
                        {"a", "again", "5", "text", "NULL", "null", "0", "integer", "", "text"}}});
  cases.back().batches.push_back(
      batch(ledger_columns, {ledger_row("a", Cell::real(-12.5), Cell::boolean(true), std::string("zero\0byte", 9))}));
  cases.back().batches.push_back(
      batch(ledger_columns, {ledger_row("b", Cell::integer(7), Cell::integer(0), std::nullopt),
                             ledger_row("a", Cell(), Cell::boolean(false), std::string("again"))}));
  // Being whole, this export drops v9 although it is unsynced. Rows without a guid share one
  // count, 1 then 2 across the batches, and v1 goes on to 3 in the second. The total of 156 is 4 +
  // 2 + 150 rows.
  cases.push_back({"raw_trn_line",
                   TableRowsWriter::Export::whole,
                   rows_of(R"([{"guid": "v9"}])"),
                   {},
                   "guid, line_id, amount",
                   156,
                   Rows{{"v1", "1", "1.0"},
                        {"v2", "1", "2.0"},
                        {"NULL", "1", "3.0"},
                        {"v1", "2", "4.0"},
                        {"v1", "3", "5.0"},
                        {"NULL", "2", "6.0"}}});
  cases.back().batches.push_back(
      batch(line_columns, {line_row("v1", 1), line_row("v2", 2), line_row(std::nullopt, 3), line_row("v1", 4)}));
  cases.back().batches.push_back(batch(line_columns, {line_row("v1", 5), line_row(std::nullopt, 6)}));
  // Enough rows that several go in at once, and some after them.
  std::vector<std::function<std::vector<Cell>(RowBatch&)>> many;
  for (int i = 0; i < 150; ++i) {
    many.push_back(line_row("w" + std::to_string(i % 7), i));
    cases.back().stored.push_back({"w" + std::to_string(i % 7), std::to_string(i / 7 + 1), std::to_string(i) + ".0"});
  }
  cases.back().batches.push_back(batch(line_columns, many));

  core::out::Capture quiet;
  init_sync_metadata_table(db.pool());
  for (const auto& [table, exported, earlier, batches, columns, count, stored] : cases) {
    SCOPED_TRACE(table);
    store_rows(db.pool(), table, "c1", "f1", earlier);
    update_sync_status(db.pool(), table, "c1", "f1", "pending", std::nullopt, std::nullopt, kNow);
    TableRowsWriter writer(db.pool(), table, "c1", "f1", TableRowsWriter::Lines::at_once, exported);
    for (const auto& rows : batches) writer.add(rows);
    EXPECT_EQ(writer.finish(kNow).count, count);
    // Ordering by rowid exposes the order of insertion, which sorting by guid would hide.
    EXPECT_EQ(db.rows(fmt::format("SELECT {} FROM {} WHERE client_id = 'c1' AND firm_id = 'f1' ORDER BY rowid", columns,
                                  table)),
              stored);
  }
}

TEST_F(StoreTableRows, AFailedRowLeavesTheEarlierRowsIntact) {
  store_rows(db.pool(), "mst_ledger", "c1", "f1", rows_of(R"([{"guid": "a", "name": "kept"}])"));
  // Marked complete so that the failing import deletes row a first; only a rollback can bring it
  // back.
  update_sync_status(db.pool(), "mst_ledger", "c1", "f1", "complete", 1, std::nullopt, kNow);
  core::out::Capture capture;
  EXPECT_THROW(store_rows(db.pool(), "mst_ledger", "c1", "f1",
                          rows_of(R"([{"guid": "b", "name": "new"}, {"guid": "c", "no_such_column": 1}])")),
               SQLite::Exception);
  EXPECT_EQ(ledger(), (Rows{{"a", "kept"}}));
  // The status mark is undone along with the rows: still complete with 1, not pending.
  EXPECT_EQ(status("mst_ledger"), (Rows{{"complete", "1"}}));
  // Rolled back after the delete: nothing claims the rows were inserted.
  EXPECT_THAT(capture.out_lines(),
              ElementsAre("Deleted existing data for table mst_ledger with client_id c1 and firm_id f1"));
}

TEST_F(StoreTableRows, AMissingTableFailsWithoutPrinting) {
  core::out::Capture capture;
  EXPECT_THROW(store_rows(db.pool(), "mst_missing", "c1", "f1", rows_of(R"([{"guid": "a"}])")), SQLite::Exception);
  // Not even the delete line appears, so the failure comes before anything is reported as removed.
  EXPECT_TRUE(capture.out_lines().empty());
}

TEST_F(StoreTableRows, NoRowsTouchNothing) {
  store_rows(db.pool(), "mst_ledger", "c1", "f1", rows_of(R"([{"guid": "a"}])"));
  // Emptied so that any mark made by the empty import would show up as a new row.
  db.exec("DELETE FROM sync_status");
  core::out::Capture capture;
  const auto result = store_rows(db.pool(), "mst_ledger", "c1", "f1", RowBatch());
  EXPECT_EQ(result.count, 0u);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(ledger(), (Rows{{"a", "NULL"}}));
  EXPECT_TRUE(db.rows("SELECT * FROM sync_status").empty());
  EXPECT_TRUE(capture.out_lines().empty());
}

// Rows without their status mark would never reach the analytics server.
TEST_F(StoreTableRows, AFailedStatusMarkKeepsTheEarlierRows) {
  store_rows(db.pool(), "mst_ledger", "c1", "f1", rows_of(R"([{"guid": "a", "name": "kept"}])"));
  db.exec("DROP TABLE sync_status");
  EXPECT_THROW(store_rows(db.pool(), "mst_ledger", "c1", "f1", rows_of(R"([{"guid": "b", "name": "new"}])")),
               SQLite::Exception);
  // Both halves matter: a was not deleted and b was not stored, so rows and status mark stand or
  // fall together.
  EXPECT_EQ(ledger(), (Rows{{"a", "kept"}}));
}

TEST_F(StoreTableRows, QuotesInTableNamesStayData) {
  // One name in three spellings: the backslash is a JSON escape here and a C++ escape in the next
  // call, while SQL doubles the quote inside a quoted identifier.
  create_tables(db.pool(), Json::parse(R"({"master": [{"name": "odd\"name", "fields": [{"name": "guid"}]}]})"));
  store_rows(db.pool(), "odd\"name", "c1", "f1", rows_of(R"([{"guid": "a"}])"));
  EXPECT_EQ(db.rows(R"(SELECT guid FROM "odd""name")"), (Rows{{"a"}}));
}

}  // namespace
}  // namespace morvane::store
