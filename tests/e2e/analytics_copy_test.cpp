// The analytics copy stays true to the local store, on the real ClickHouse
// engine: the lines a voucher loses in Tally leave it, a whole export
// replaces what the pair held there, a report whose copy failed is copied by
// the next sync, and a sync whose tables failed says which.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/database_commands.hpp"
#include "core/out.hpp"
#include "database/clickhouse/client.hpp"
#include "database/clickhouse/tables.hpp"
#include "database/commands.hpp"
#include "database/sqlite/db_pool.hpp"
#include "database/sqlite/sync_metadata.hpp"
#include "database/sqlite/sync_status.hpp"
#include "reports/read_back.hpp"
#include "reports/trial_balance.hpp"
#include "support/clickhouse_engine.hpp"
#include "support/test_services.hpp"
#include "tally/import_command.hpp"
#include "tally/tally_standin.hpp"

namespace morvane {
namespace {

using core::Json;
using standins::Object;
using standins::Value;

const char* const kConfig = R"(settings: {server: "127.0.0.1", port: "{port}"}
master:
  - name: mst_ledger
    collection: Ledger
    fields:
      - {name: guid, field: Guid, type: text}
      - {name: alter_id, field: AlterID, type: number}
      - {name: name, field: Name, type: text}
      - {name: opening_balance, field: OpeningBalance, type: amount}
transaction:
  - name: raw_trn_accounting
    collection: Voucher.AllLedgerEntries
    fields:
      - {name: guid, field: ..Guid, type: text}
      - {name: alter_id, field: ..AlterID, type: number}
      - {name: ledger, field: LedgerName, type: text}
      - {name: amount, field: Amount, type: amount}
)";

constexpr const char* kCompany = "Acme Traders";
constexpr const char* kClient = "client 'A'";
constexpr const char* kFirm = "firm-1";
const std::string kSynced = R"({"message":"Sync to ClickHouse initiated successfully","success":true})";

// The real time-outs, without the pauses.
core::Timing without_pauses() {
  core::Timing timing;
  timing.tally_retry_pause = timing.table_pause = timing.failed_table_pause = core::Duration(0);
  timing.analytics_round_pause = timing.analytics_batch_pause = core::Duration(0);
  return timing;
}

class AnalyticsCopy : public ::testing::Test {
 protected:
  // Four ledgers in one group, a voucher of three lines and one of two.
  AnalyticsCopy() {
    engine_.reset();
    test::set_engine_settings(test_.settings);
    test_.settings.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_.port()));
    working_ = test_.home() / "work";
    std::filesystem::create_directories(working_ / "config");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(working_);
    std::string config = kConfig;
    config.replace(config.find("{port}"), 6, std::to_string(tally_.port()));
    std::ofstream(working_ / "config" / "tally-export-config.yaml") << config;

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
        entry.set("LedgerName", Value::text("Ledger " + std::to_string(line))).set("Amount", Value::amount(amounts[line]));
        voucher.add("AllLedgerEntries", entry);
      }
      vouchers_.push_back(tally_.add_object(kCompany, "Voucher", voucher));
    }
  }
  ~AnalyticsCopy() override { std::filesystem::current_path(previous_); }

  void import() {
    core::out::Capture quiet;
    const Json answer = test_.runtime().run(tally::import_tally_data(test_.services(), {kClient, kCompany, kFirm}));
    ASSERT_TRUE(answer["success"].get<bool>()) << core::write_json(answer);
  }

  // The command's answer, as written to the page.
  std::string sync() {
    core::out::Capture quiet;
    return core::write_json(test_.runtime().run(app::sync_to_clickhouse(test_.services(), kClient, kFirm)));
  }

  // Runs `work` on the local database under its lock.
  template <class Work>
  void locally(Work work) {
    auto run = [&]() -> core::Task<void> {
      auto get_pool = test_.services().store.get_db_pool();
      const database::DbPool pool = co_await std::move(get_pool);
      auto lock = co_await pool.lock();
      work(lock.pool());
    };
    test_.runtime().run(run());
  }

  std::string status_of(const std::string& table) {
    std::string status;
    locally([&](database::SqlitePool& pool) {
      for (const auto& row : database::read_sync_statuses(pool, kClient, kFirm)) {
        if (row.table_name == table) status = row.sync_status;
      }
    });
    return status;
  }

  // A merge of every part of the table, done now rather than some time later.
  void merge(const std::string& table) { engine_.query("OPTIMIZE TABLE morvane_tally.`" + table + "` FINAL"); }

  morvane::test::TestServices test_{without_pauses()};
  const test::ClickHouseEngine& engine_ = test::ClickHouseEngine::shared();
  std::filesystem::path working_, previous_;
  standins::TallyStandin tally_;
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

TEST_F(AnalyticsCopy, AWholeExportReplacesWhatThePairHeld) {
  import();
  EXPECT_EQ(sync(), kSynced);
  const std::string names = "SELECT name FROM morvane_tally.mst_ledger ORDER BY name";
  EXPECT_EQ(engine_.query(names), "Ledger 0\nLedger 1\nLedger 2\nLedger 3\n");

  // Two ledgers were deleted in Tally: a whole export no longer has them.
  locally([&](database::SqlitePool& pool) {
    auto connection = pool.acquire();
    SQLite::Statement remove(*connection, "DELETE FROM mst_ledger WHERE guid IN (?, ?)");
    remove.bind(1, ledgers_[1]);
    remove.bind(2, ledgers_[3]);
    remove.exec();
    database::mark_remote_replacement(*connection, "mst_ledger", kClient, kFirm, test_.services().clock());
    database::update_sync_status(*connection, "mst_ledger", kClient, kFirm, database::kStatusPending, 2,
                                 std::nullopt, test_.services().clock());
  });
  EXPECT_EQ(sync(), kSynced);
  EXPECT_EQ(engine_.query(names), "Ledger 0\nLedger 2\n");

  // One that found nothing empties the pair's copy.
  locally([&](database::SqlitePool& pool) {
    auto connection = pool.acquire();
    connection->exec("DELETE FROM mst_ledger");
    database::mark_remote_replacement(*connection, "mst_ledger", kClient, kFirm, test_.services().clock());
    database::update_sync_status(*connection, "mst_ledger", kClient, kFirm, database::kStatusPending, 0,
                                 std::nullopt, test_.services().clock());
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
  app::ReportResponse extracted;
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
  const auto context = database::analytics_context(test_.services());
  const auto rows = test_.runtime().run(clickhouse::execute_clickhouse_query(
      context, reports::read_back_query("tally_trial_balance", kClient, kFirm)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["json_data"], extracted.data->text);
}

TEST_F(AnalyticsCopy, ASyncWhoseTableFailedSaysWhich) {
  // The server holds a ledger table whose name column takes numbers only:
  // no ledger fits it.
  engine_.query(clickhouse::build_clickhouse_create_table(
      "mst_ledger", Json::parse(R"({"fields": [{"name": "guid", "type": "text"}, {"name": "name", "type": "number"}]})")));
  import();
  EXPECT_EQ(sync(), R"({"message":"Sync to ClickHouse failed for mst_ledger","success":false})");
  EXPECT_EQ(status_of("mst_ledger"), "failed");
  EXPECT_EQ(status_of("raw_trn_accounting"), "complete");
}

}  // namespace
}  // namespace morvane
