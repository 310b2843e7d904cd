#pragma once
// The peers of the end-to-end tests: the Tally stand-in and the real
// ClickHouse engine (emptied for each test), and a working folder of the
// test's own, current while it runs, whose config/ holds the export
// configuration.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/clickhouse_engine.hpp"
#include "support/test_services.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::test {

class EngineAndTally : public ::testing::Test {
 protected:
  EngineAndTally() {
    engine_.reset();
    set_engine_settings(test_.settings);
    test_.settings.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_.port()));
    working_ = test_.home() / "work";
    std::filesystem::create_directories(working_ / "config");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(working_);
  }
  ~EngineAndTally() override { std::filesystem::current_path(previous_); }

  // The export configuration, with the Tally stand-in's port in place of
  // {port} (and of the shipped 9000).
  void write_config(std::string config) {
    for (const std::string placeholder : {"{port}", "9000"}) {
      if (const auto at = config.find(placeholder); at != std::string::npos) {
        config.replace(at, placeholder.size(), std::to_string(tally_.port()));
      }
    }
    std::ofstream(working_ / "config" / "tally-export-config.yaml") << config;
  }

  // The test configuration of ledgers and voucher lines (mst_ledger,
  // raw_trn_accounting), with further settings (", from_date: ...") and
  // further ledger fields ("\n      - {name: ...}") when given.
  void write_ledgers_and_lines_config(std::string_view settings = {}, std::string_view ledger_fields = {}) {
    std::string config = R"(settings: {server: "127.0.0.1", port: "{port}"{settings}}
master:
  - name: mst_ledger
    collection: Ledger
    fields:
      - {name: guid, field: Guid, type: text}
      - {name: alter_id, field: AlterID, type: number}
      - {name: name, field: Name, type: text}
      - {name: opening_balance, field: OpeningBalance, type: amount}{ledger_fields}
transaction:
  - name: raw_trn_accounting
    collection: Voucher.AllLedgerEntries
    fields:
      - {name: guid, field: ..Guid, type: text}
      - {name: alter_id, field: ..AlterID, type: number}
      - {name: ledger, field: LedgerName, type: text}
      - {name: amount, field: Amount, type: amount}
)";
    config.replace(config.find("{settings}"), 10, settings);
    config.replace(config.find("{ledger_fields}"), 15, ledger_fields);
    write_config(config);
  }

  // A merge of every part of the table, done now rather than some time later.
  void merge(const std::string& table) { engine_.query("OPTIMIZE TABLE morvane_tally.`" + table + "` FINAL"); }

  TestServices test_{without_pauses()};
  const ClickHouseEngine& engine_ = ClickHouseEngine::shared();
  standins::TallyStandin tally_;

 private:
  std::filesystem::path working_, previous_;
};

}  // namespace morvane::test
