// The analytics copy stays true to the local store, on the real ClickHouse
// engine: the lines a voucher loses in Tally leave it, a whole export
// replaces what the pair held there (after a change of period, or a full
// re-import of what was deleted in Tally), a report whose copy failed is copied by
// the next sync, and a sync whose tables failed says which.

#include <algorithm>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/client.hpp"
#include "analytics/commands.hpp"
#include "analytics/tables.hpp"
#include "core/out.hpp"
#include "e2e/engine_and_tally.hpp"
#include "reports/database_commands.hpp"
#include "reports/read_back.hpp"
#include "reports/trial_balance.hpp"
#include "store/db_pool.hpp"
#include "store/sync_metadata.hpp"
#include "store/sync_status.hpp"
#include "tally/import_command.hpp"

namespace morvane {
namespace {

using core::Json;
using standins::Object;
using standins::Value;

constexpr const char* kCompany = "Acme Traders";
constexpr const char* kClient = "client 'A'";
constexpr const char* kFirm = "firm-1";
const std::string kSynced = R"({"message":"Sync to ClickHouse initiated successfully","success":true})";

class AnalyticsCopy : public test::EngineAndTally {
 protected:
  // Four ledgers in one group, a voucher of three lines and one of two.
  AnalyticsCopy() {
    write_ledgers_and_lines_config();

    tally_.add_company({.name = kCompany});
    Object group;
    group.set("Name", Value::text("Current Assets"));
    tally_.add_object(kCompany, "Group", group);
    for (int i = 0; i < 4; ++i) {
      Object ledger;
      ledger.set("Name", Value::text("Ledger " + std::to_string(i)))
          .set("OpeningBalance", Value::amount(-10.0 * i))
          .set("Parent", Value::text("Current Assets"));
      ledgers_.push_back(tally_.add_object(kCompany, "Ledger", ledger));
    }
    for (const auto& amounts : {std::vector<double>{-100, 60, 40}, std::vector<double>{-5, 5}}) {
      Object voucher;
      for (std::size_t line = 0; line < amounts.size(); ++line) {
        Object entry;
        entry.set("LedgerName", Value::text("Ledger " + std::to_string(line)))
            .set("Amount", Value::amount(amounts[line]));
        voucher.add("AllLedgerEntries", entry);
      }
      vouchers_.push_back(tally_.add_object(kCompany, "Voucher", voucher));
    }
  }
  void set_period(const std::string& from, const std::string& to) {
    write_ledgers_and_lines_config(", from_date: \"" + from + "\", to_date: \"" + to + "\"");
  }

  Json import(const std::string& company = kCompany, bool full_import = false) {
    core::out::Capture quiet;
    const Json answer =
        test_.runtime().run(tally::import_tally_data(test_.services(), {kClient, company, kFirm, full_import}));
    EXPECT_TRUE(answer["success"].get<bool>()) << core::write_json(answer);
    return answer;
  }

  // The command's answer, as written to the page.
  std::string sync() {
    core::out::Capture quiet;
    return core::write_json(test_.runtime().run(reports::sync_to_clickhouse(test_.services(), kClient, kFirm)));
  }

  // Runs `work` on the local database under its lock.
  template <class Work>
  void locally(Work work) {
    auto run = [&]() -> core::Task<void> {
      auto get_pool = test_.services().store.get_db_pool();
      const store::DbPool pool = co_await std::move(get_pool);
      auto lock = co_await pool.lock();
      work(lock.pool());
    };
    test_.runtime().run(run());
  }

  std::string status_of(const std::string& table) {
    std::string status;
    locally([&](store::SqlitePool& pool) {
      for (const auto& row : store::read_sync_statuses(pool, kClient, kFirm)) {
        if (row.table_name == table) status = row.sync_status;
      }
    });
    return status;
  }

  // The rows of a local query, written as the engine writes them: a line
  // each, its values between tabs.
  std::string local_rows(const std::string& sql) {
    std::string rows;
    locally([&](store::SqlitePool& pool) {
      auto connection = pool.acquire();
      SQLite::Statement query(*connection, sql);
      while (query.executeStep()) {
        for (int column = 0; column < query.getColumnCount(); ++column) {
          rows += (column == 0 ? "" : "\t") + query.getColumn(column).getString();
        }
        rows += '\n';
      }
    });
    return rows;
  }

  std::vector<std::string> ledgers_, vouchers_;
};

TEST_F(AnalyticsCopy, TheLineAVoucherLosesLeavesTheServer) {
  import();
  EXPECT_EQ(sync(), kSynced);
  // Edited in Tally from three lines to two that balance.
  tally_.alter_object(kCompany, vouchers_[0], [](Object& voucher) {
    auto& lines = voucher.collections["AllLedgerEntries"];
    lines.pop_back();
    lines[1].set("Amount", Value::amount(100));
  });
  import();
  EXPECT_EQ(sync(), kSynced);

  merge("raw_trn_accounting");
  const auto lines_of = [&](const std::string& voucher) {
    return engine_.query("SELECT count(), sum(amount) FROM morvane_tally.raw_trn_accounting WHERE guid = '" + voucher +
                         "'");
  };
  EXPECT_EQ(lines_of(vouchers_[0]), "2\t0\n");
  EXPECT_EQ(lines_of(vouchers_[1]), "2\t0\n");  // not altered: as first synced
}

// The pair's config row goes up with a new guid at every sync that takes
// it: one copy stays.
TEST_F(AnalyticsCopy, TheConfigRowKeepsOneCopy) {
  import();
  for (int round = 0; round < 2; ++round) {
    locally([&](store::SqlitePool& pool) {
      store::update_sync_status(pool, "config", kClient, kFirm, store::kStatusPending, std::nullopt, std::nullopt,
                                test_.services().clock());
    });
    EXPECT_EQ(sync(), kSynced);
  }
  merge("config");
  EXPECT_EQ(engine_.query("SELECT company_name FROM morvane_tally.config"), std::string(kCompany) + "\n");
}

TEST_F(AnalyticsCopy, AWholeExportReplacesWhatThePairHeld) {
  import();
  EXPECT_EQ(sync(), kSynced);
  const std::string names = "SELECT name FROM morvane_tally.mst_ledger ORDER BY name";
  EXPECT_EQ(engine_.query(names), "Ledger 0\nLedger 1\nLedger 2\nLedger 3\n");

  // Two ledgers were deleted in Tally: a whole export no longer has them.
  locally([&](store::SqlitePool& pool) {
    auto connection = pool.acquire();
    SQLite::Statement remove(*connection, "DELETE FROM mst_ledger WHERE guid IN (?, ?)");
    remove.bind(1, ledgers_[1]);
    remove.bind(2, ledgers_[3]);
    remove.exec();
    store::mark_remote_replacement(*connection, "mst_ledger", kClient, kFirm, test_.services().clock());
    store::update_sync_status(*connection, "mst_ledger", kClient, kFirm, store::kStatusPending, 2, std::nullopt,
                              test_.services().clock());
  });
  EXPECT_EQ(sync(), kSynced);
  EXPECT_EQ(engine_.query(names), "Ledger 0\nLedger 2\n");

  // One that found nothing empties the pair's copy.
  locally([&](store::SqlitePool& pool) {
    auto connection = pool.acquire();
    connection->exec("DELETE FROM mst_ledger");
    store::mark_remote_replacement(*connection, "mst_ledger", kClient, kFirm, test_.services().clock());
    store::update_sync_status(*connection, "mst_ledger", kClient, kFirm, store::kStatusPending, 0, std::nullopt,
                              test_.services().clock());
  });
  EXPECT_EQ(sync(), kSynced);
  EXPECT_EQ(engine_.query("SELECT count() FROM morvane_tally.mst_ledger"), "0\n");
  EXPECT_EQ(status_of("mst_ledger"), "complete");
  // The voucher lines were not touched.
  EXPECT_EQ(engine_.query("SELECT count() FROM morvane_tally.raw_trn_accounting"), "5\n");
}

TEST_F(AnalyticsCopy, AReportWhoseCopyFailedIsCopiedByTheNextSync) {
  import();
  EXPECT_EQ(sync(), kSynced);
  // The server is away while the trial balance is extracted.
  test_.settings.set("CLICKHOUSE_URL", "http://127.0.0.1:1");
  const reports::TrialBalanceRequest request{kClient, kCompany, kFirm, std::nullopt, std::nullopt};
  reports::ReportResponse extracted;
  {
    core::out::Capture quiet;
    extracted = test_.runtime().run(reports::trial_balance::extract_trial_balance(test_.services(), request));
  }
  ASSERT_TRUE(extracted.success) << extracted.message;
  ASSERT_TRUE(extracted.data.has_value());
  EXPECT_EQ(status_of("tally_trial_balance"), "pending");

  test::set_engine_settings(test_.settings);
  EXPECT_EQ(sync(), kSynced);
  EXPECT_EQ(status_of("tally_trial_balance"), "complete");
  // What the dashboard reads back is the extracted report.
  const auto context = analytics::analytics_context(test_.services());
  const auto rows = test_.runtime().run(
      analytics::execute_clickhouse_query(context, reports::read_back_query("tally_trial_balance", kClient, kFirm)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["json_data"], extracted.data->text);
}

TEST_F(AnalyticsCopy, ASyncWhoseTableFailedSaysWhich) {
  // The server holds a ledger table whose name column takes numbers only:
  // no ledger fits it.
  engine_.query(analytics::build_clickhouse_create_table(
      "mst_ledger",
      Json::parse(R"({"fields": [{"name": "guid", "type": "text"}, {"name": "name", "type": "number"}]})")));
  import();
  EXPECT_EQ(sync(), R"({"message":"Sync to ClickHouse failed for mst_ledger","success":false})");
  EXPECT_EQ(status_of("mst_ledger"), "failed");
  EXPECT_EQ(status_of("raw_trn_accounting"), "complete");
}

TEST_F(AnalyticsCopy, APeriodChangeLeavesExactlyTheNewPeriodsVoucherLines) {
  // Books of their own whose vouchers are all dated; the second year's were
  // entered first, so their AlterIDs lie below the first year's.
  const std::string books = "Two Years";
  tally_.add_company({.name = books});
  const auto voucher = [&](const char* date, double amount) {
    Object entry;
    entry.set("Date", Value::date(date));
    for (const double line : {-amount, amount}) {
      entry.add("AllLedgerEntries", Object{}
                                        .set("LedgerName", Value::text(line < 0 ? "Ledger 0" : "Ledger 1"))
                                        .set("Amount", Value::amount(line)));
    }
    return tally_.add_object(books, "Voucher", entry);
  };
  const std::vector<std::string> second_year = {voucher("2025-04-01", 7), voucher("2026-03-31", 8)};
  const std::vector<std::string> first_year = {voucher("2024-04-01", 5), voucher("2025-03-31", 6)};
  // The lines of `vouchers`, ordered as the queries order them.
  const auto lines_of = [](std::vector<std::string> vouchers) {
    std::sort(vouchers.begin(), vouchers.end());
    std::string lines;
    for (const auto& guid : vouchers) lines += guid + "\tLedger 0\n" + guid + "\tLedger 1\n";
    return lines;
  };
  const std::string local = "SELECT guid, ledger FROM raw_trn_accounting ORDER BY guid, ledger";
  const std::string remote = "SELECT guid, ledger FROM morvane_tally.raw_trn_accounting ORDER BY guid, ledger";

  set_period("2024-04-01", "2025-03-31");
  import(books);
  EXPECT_EQ(sync(), kSynced);
  EXPECT_EQ(local_rows(local), lines_of(first_year));

  set_period("2025-04-01", "2026-03-31");
  // A successful import, of every table whole.
  EXPECT_FALSE(import(books)["incremental"].get<bool>());
  EXPECT_EQ(sync(), kSynced);
  merge("raw_trn_accounting");
  EXPECT_EQ(local_rows(local), lines_of(second_year));
  EXPECT_EQ(engine_.query(remote), lines_of(second_year));
}

TEST_F(AnalyticsCopy, AFullImportTakesWhatWasDeletedInTallyOffBothCopies) {
  import();
  EXPECT_EQ(sync(), kSynced);
  tally_.delete_object(kCompany, vouchers_[1]);
  tally_.delete_object(kCompany, ledgers_[3]);
  const std::string names = "SELECT name FROM mst_ledger ORDER BY name";
  const std::string vouchers = "SELECT DISTINCT guid FROM raw_trn_accounting ORDER BY guid";
  const auto sorted = [](std::vector<std::string> guids) {
    std::sort(guids.begin(), guids.end());
    std::string lines;
    for (const auto& guid : guids) lines += guid + "\n";
    return lines;
  };

  // An ordinary import asks Tally only for what changed since the last one,
  // and a deletion leaves nothing to ask for: the deleted objects stay.
  EXPECT_TRUE(import()["incremental"].get<bool>());
  EXPECT_EQ(local_rows(names), "Ledger 0\nLedger 1\nLedger 2\nLedger 3\n");
  EXPECT_EQ(local_rows(vouchers), sorted(vouchers_));

  const Json answer = import(kCompany, true);
  EXPECT_FALSE(answer["incremental"].get<bool>()) << core::write_json(answer);
  EXPECT_EQ(sync(), kSynced);
  merge("mst_ledger");
  merge("raw_trn_accounting");
  EXPECT_EQ(local_rows(names), "Ledger 0\nLedger 1\nLedger 2\n");
  EXPECT_EQ(engine_.query("SELECT name FROM morvane_tally.mst_ledger ORDER BY name"), "Ledger 0\nLedger 1\nLedger 2\n");
  EXPECT_EQ(local_rows(vouchers), sorted({vouchers_[0]}));
  EXPECT_EQ(engine_.query("SELECT DISTINCT guid FROM morvane_tally.raw_trn_accounting ORDER BY guid"),
            sorted({vouchers_[0]}));
  EXPECT_EQ(engine_.query("SELECT count() FROM morvane_tally.raw_trn_accounting"), "3\n");
}

}  // namespace
}  // namespace morvane
