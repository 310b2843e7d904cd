// An import from the Tally stand-in followed by the analytics sync into the
// real ClickHouse engine: every imported row lands there and reads back, a
// field added to the configuration reaches both databases, and the shipped
// configuration keeps every voucher line once the server merges.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/client.hpp"
#include "analytics/commands.hpp"
#include "analytics/sync.hpp"
#include "core/out.hpp"
#include "e2e/engine_and_tally.hpp"
#include "store/db_pool.hpp"
#include "tally/config.hpp"
#include "tally/demo_company.hpp"
#include "tally/import_command.hpp"

namespace morvane {
namespace {

using core::Json;
using standins::Object;
using standins::Value;

class ImportThenSync : public test::EngineAndTally {
 protected:
  // Twelve ledgers and five vouchers of two lines each.
  void add_acme_traders() {
    tally_.add_company({.name = "Acme Traders"});
    for (int i = 0; i < 12; ++i) {
      Object ledger;
      ledger.set("Name", Value::text("Ledger " + std::to_string(i)))
          .set("OpeningBalance", Value::amount(-10.5 * i))
          .set("Parent", Value::text(i % 2 == 0 ? "Sundry Debtors" : "Cash-in-Hand"));
      ledgers_.push_back(tally_.add_object("Acme Traders", "Ledger", ledger));
    }
    for (int i = 0; i < 5; ++i) {
      Object voucher;
      Object debit, credit;
      debit.set("LedgerName", Value::text("Ledger 1")).set("Amount", Value::amount(-100.0 - i));
      credit.set("LedgerName", Value::text("Ledger 2")).set("Amount", Value::amount(100.0 + i));
      voucher.add("AllLedgerEntries", debit).add("AllLedgerEntries", credit);
      vouchers_.push_back(tally_.add_object("Acme Traders", "Voucher", voucher));
    }
  }

  // Imports the company, expecting every table to succeed, and syncs it.
  void import_and_sync(const std::string& company) {
    auto run = [&]() -> core::Task<void> {
      auto import = tally::import_tally_data(test_.services(), {"client 'A'", company, "firm-1"});
      const Json answer = co_await std::move(import);
      EXPECT_TRUE(answer["success"].get<bool>()) << core::write_json(answer);
      for (const char* section : {"master", "transaction"}) {
        for (const auto& table : answer["tables"][section]) {
          EXPECT_TRUE(table["success"].get<bool>()) << core::write_json(table);
        }
      }
      auto get_pool = test_.services().store.get_db_pool();
      const store::DbPool pool = co_await std::move(get_pool);
      auto lock = co_await pool.lock();
      auto sync = analytics::sync_pending_tables(context_, test_.runtime(), lock.pool(),
                                                 tally::load_tally_config().document, "client 'A'", "firm-1", 3);
      co_await std::move(sync);
    };
    core::out::Capture quiet;
    test_.runtime().run(run());
  }

  // The rows of one local table.
  std::size_t local_rows_of(const std::string& table) {
    auto run = [&]() -> core::Task<std::size_t> {
      auto get_pool = test_.services().store.get_db_pool();
      const store::DbPool pool = co_await std::move(get_pool);
      auto lock = co_await pool.lock();
      auto connection = lock.pool().acquire();
      SQLite::Statement count(*connection, "SELECT count(*) FROM \"" + table + "\"");
      count.executeStep();
      co_return static_cast<std::size_t>(count.getColumn(0).getInt64());
    };
    return test_.runtime().run(run());
  }

  // The rows the server holds in one table, merged (FINAL) or as stored.
  std::size_t server_rows_of(const std::string& table, bool final = false) {
    return std::stoul(engine_.query("SELECT count() FROM morvane_tally.`" + table + "`" + (final ? " FINAL" : "")));
  }
  std::vector<Json> read_back(const std::string& sql) {
    core::out::Capture quiet;
    return test_.runtime().run(analytics::execute_clickhouse_query(context_, sql));
  }

  const analytics::Context context_ = analytics::analytics_context(test_.services());
  std::vector<std::string> ledgers_, vouchers_;
};

TEST_F(ImportThenSync, EveryImportedRowReachesTheAnalyticsServer) {
  write_ledgers_and_lines_config();
  add_acme_traders();
  import_and_sync("Acme Traders");
  EXPECT_EQ(server_rows_of("mst_ledger"), 12u);
  EXPECT_EQ(server_rows_of("raw_trn_accounting"), 10u);

  const auto ledgers = read_back(
      "SELECT guid, argMax(opening_balance, sync_version) AS opening_balance FROM morvane_tally.mst_ledger "
      "WHERE client_id = 'client \\'A\\'' AND firm_id = 'firm-1' GROUP BY guid ORDER BY opening_balance "
      "FORMAT JSONEachRow");
  ASSERT_EQ(ledgers.size(), 12u);
  EXPECT_EQ(ledgers.front()["opening_balance"], -115.5);

  // A voucher changes: the next import and sync send only it, its earlier
  // lines leave the server, and the read-back takes its newest lines.
  tally_.alter_object("Acme Traders", vouchers_[0], [](Object& voucher) {
    voucher.collections["AllLedgerEntries"][0].set("Amount", Value::amount(-999));
    voucher.collections["AllLedgerEntries"][1].set("Amount", Value::amount(999));
  });
  import_and_sync("Acme Traders");
  // Only its two lines went in the second sync (the newest version), and its
  // earlier lines are gone already, before any merge.
  EXPECT_EQ(engine_.query("SELECT count() FROM morvane_tally.raw_trn_accounting "
                          "WHERE sync_version = (SELECT max(sync_version) FROM morvane_tally.raw_trn_accounting)"),
            "2\n");
  EXPECT_EQ(server_rows_of("raw_trn_accounting"), 10u);
  const auto lines = read_back(
      "SELECT line_id, argMax(amount, sync_version) AS amount FROM morvane_tally.raw_trn_accounting "
      "WHERE guid = '" +
      vouchers_[0] + "' GROUP BY line_id ORDER BY line_id FORMAT JSONEachRow");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["amount"], -999.0);
  EXPECT_EQ(lines[1]["amount"], 999.0);
  // Merged, the server keeps one row a line: the newest.
  merge("raw_trn_accounting");
  EXPECT_EQ(server_rows_of("raw_trn_accounting"), 10u);
  EXPECT_EQ(engine_.query("SELECT amount FROM morvane_tally.raw_trn_accounting WHERE guid = '" + vouchers_[0] +
                          "' ORDER BY line_id"),
            "-999\n999\n");
}

TEST_F(ImportThenSync, AFieldAddedToTheConfigurationReachesBothDatabases) {
  write_ledgers_and_lines_config();
  add_acme_traders();
  import_and_sync("Acme Traders");

  // The parent is configured now: the table's definition changed, so the
  // next import brings every ledger again, each with its parent.
  write_ledgers_and_lines_config({}, "\n      - {name: parent, field: Parent, type: text}");
  tally_.alter_object("Acme Traders", ledgers_[3],
                      [](Object& ledger) { ledger.set("OpeningBalance", Value::amount(-1000)); });
  import_and_sync("Acme Traders");

  const auto ledgers = read_back(
      "SELECT name, opening_balance, parent FROM morvane_tally.mst_ledger FINAL ORDER BY name FORMAT JSONEachRow");
  ASSERT_EQ(ledgers.size(), 12u);
  for (const auto& ledger : ledgers) {
    SCOPED_TRACE(ledger.dump());
    if (ledger["name"] == "Ledger 3") {
      EXPECT_EQ(ledger["opening_balance"], -1000.0);
      EXPECT_EQ(ledger["parent"], "Cash-in-Hand");
    } else {
      EXPECT_TRUE(ledger["parent"].is_string());
      EXPECT_NE(ledger["opening_balance"], nullptr);
    }
  }

  // The field leaves the configuration again: its column stays, and the
  // ledgers are stored and synced without it.
  write_ledgers_and_lines_config();
  tally_.alter_object("Acme Traders", ledgers_[4],
                      [](Object& ledger) { ledger.set("OpeningBalance", Value::amount(-2000)); });
  import_and_sync("Acme Traders");
  const auto fourth = read_back(
      "SELECT opening_balance, parent FROM morvane_tally.mst_ledger FINAL WHERE name = 'Ledger 4' FORMAT JSONEachRow");
  ASSERT_EQ(fourth.size(), 1u);
  EXPECT_EQ(fourth[0]["opening_balance"], -2000.0);
  EXPECT_TRUE(fourth[0]["parent"].is_null());
}

TEST_F(ImportThenSync, TheShippedConfigurationKeepsEveryVoucherLineAfterAMerge) {
  std::stringstream shipped;
  shipped << std::ifstream(std::filesystem::path(MORVANE_SOURCE_DIR) / "config" / "tally-export-config.yaml").rdbuf();
  write_config(shipped.str());
  standins::add_demo_company(tally_, 7, 200);
  import_and_sync(std::string(standins::kDemoCompany));

  const auto document = tally::load_tally_config().document;
  std::size_t tables = 0;
  for (const char* section : {"master", "transaction"}) {
    for (const auto& table : document[section]) {
      const std::string name = table["name"];
      SCOPED_TRACE(name);
      ++tables;
      const auto local = local_rows_of(name);
      EXPECT_GT(local, 0u);
      EXPECT_EQ(server_rows_of(name, true), local);
      merge(name);
      EXPECT_EQ(server_rows_of(name), local);
    }
  }
  EXPECT_EQ(tables, 13u);
}

}  // namespace
}  // namespace morvane
