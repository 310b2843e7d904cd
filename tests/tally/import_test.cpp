#include "tally/import_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/out.hpp"
#include "support/test_services.hpp"
#include "tally/scripted_tally.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::tally {
namespace {

using core::Json;
using namespace std::string_literals;
using standins::Object;
using standins::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// A small export configuration: one master table and the voucher lines.
const char* const kConfig = R"(settings:
  server: "127.0.0.1"
  port: "{port}"
  from_date: "2024-04-01"
  to_date: "2025-03-31"
master:
  - name: mst_ledger
    collection: Ledger
    fields:
      - {name: guid, field: Guid, type: text}
      - {name: alter_id, field: AlterID, type: number}
      - {name: name, field: Name, type: text}
      - {name: parent, field: Parent, type: text}
      - {name: opening_balance, field: OpeningBalance, type: amount}
transaction:
  - name: trn_accounting
    collection: Voucher.AllLedgerEntries
    fetch: [AllLedgerEntries]
    fields:
      - {name: guid, field: ..Guid, type: text}
      - {name: alter_id, field: ..AlterID, type: number}
      - {name: ledger, field: LedgerName, type: text}
      - {name: amount, field: Amount, type: amount}
)";

class TableImport : public ::testing::Test {
 protected:
  TableImport() : working_(test_.home() / "work") {
    std::filesystem::create_directories(working_ / "config");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(working_);
    write_config(kConfig);
    test_.settings.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally.port()));

    tally.add_company({.name = "Acme Traders"});
    cash = ledger("Cash", "Cash-in-Hand", 5000);
    sales = ledger("Sales", "Sales Accounts", 0);
    customer = ledger("Customer & Co", "Sundry Debtors", -1250.5);
    first_voucher = voucher("Customer & Co", 1250.5);
    second_voucher = voucher("Cash", 300);
  }
  ~TableImport() override { std::filesystem::current_path(previous_); }

  void write_config(std::string text) {
    const auto at = text.find("{port}");
    if (at != std::string::npos) text.replace(at, 6, std::to_string(tally.port()));
    std::ofstream(working_ / "config" / "tally-export-config.yaml") << text;
  }

  std::string ledger(const std::string& name, const std::string& parent, double opening) {
    Object object;
    object.set("Name", Value::text(name))
        .set("Parent", Value::text(parent))
        .set("OpeningBalance", Value::amount(opening));
    return tally.add_object("Acme Traders", "Ledger", object);
  }

  // A sale: the party is debited (negative), Sales credited.
  std::string ledger_of(const std::string& company, const std::string& name) {
    Object object;
    object.set("Name", Value::text(name)).set("Parent", Value::text("Cash-in-Hand"));
    return tally.add_object(company, "Ledger", object);
  }

  std::string voucher(const std::string& party, double amount) {
    Object object;
    object.set("VoucherTypeName", Value::text("Sales")).set("Date", Value::date("2024-05-02"));
    Object debit, credit;
    debit.set("LedgerName", Value::text(party)).set("Amount", Value::amount(-amount));
    credit.set("LedgerName", Value::text("Sales")).set("Amount", Value::amount(amount));
    object.add("AllLedgerEntries", debit).add("AllLedgerEntries", credit);
    return tally.add_object("Acme Traders", "Voucher", object);
  }

  Json import(std::optional<std::string> company = "acme traders", std::string client = "c1",
              bool full_import = false) {
    return test_.runtime().run(
        import_tally_data(test_.services(), {std::move(client), std::move(company), "f1", full_import}));
  }

  // Whether the next sync is to replace the pair's rows of each table on the
  // analytics server, by table name.
  Rows remote_replacements(const std::string& client = "c1") {
    return rows("SELECT table_name, replace_remote FROM sync_metadata WHERE client_id = '" + client +
                "' ORDER BY table_name");
  }

  Rows rows(const std::string& sql) {
    SQLite::Database database(test_.database_file().string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(database, sql);
    Rows result;
    while (query.executeStep()) {
      auto& row = result.emplace_back();
      for (int i = 0; i < query.getColumnCount(); ++i) {
        row.push_back(query.getColumn(i).isNull() ? "NULL" : query.getColumn(i).getString());
      }
    }
    return result;
  }

  bool database_exists() const { return std::filesystem::exists(test_.home() / ".morvane"); }

  morvane::test::TestServices test_{morvane::test::short_timing()};
  std::filesystem::path working_;
  std::filesystem::path previous_;
  standins::TallyStandin tally;
  std::string cash, sales, customer, first_voucher, second_voucher;
};

TEST_F(TableImport, FirstImportThenOnlyWhatChanged) {
  const Json first = import();
  EXPECT_EQ(core::write_json(first),
            R"({"company":"Acme Traders","incremental":false,"message":"Import completed successfully","success":true,)"
            R"("tables":{)"
            R"("master":[{"count":3,"error":null,"success":true,"table":"mst_ledger"}],)"
            R"("transaction":[{"count":4,"error":null,"success":true,"table":"trn_accounting"}]}})");
  // Signed amounts arrive as numbers, debits negative.
  EXPECT_EQ(rows("SELECT name, opening_balance FROM mst_ledger ORDER BY name"),
            (Rows{{"Cash", "5000.0"}, {"Customer & Co", "-1250.5"}, {"Sales", "0.0"}}));
  EXPECT_EQ(rows("SELECT ledger, amount FROM trn_accounting WHERE guid = '" + first_voucher + "' ORDER BY amount"),
            (Rows{{"Customer & Co", "-1250.5"}, {"Sales", "1250.5"}}));
  EXPECT_EQ(rows("SELECT table_name, sync_status, records_count FROM sync_status ORDER BY table_name"),
            (Rows{{"mst_ledger", "pending", "3"}, {"trn_accounting", "pending", "4"}}));
  const auto stored = rows("SELECT table_name, last_alter_id FROM sync_metadata ORDER BY table_name");
  ASSERT_EQ(stored.size(), 2u);
  // From AlterID 0 the export holds every object: the analytics copy is to
  // be replaced whole, whatever it held before.
  EXPECT_EQ(remote_replacements(), (Rows{{"mst_ledger", "1"}, {"trn_accounting", "1"}}));
  EXPECT_EQ(rows("SELECT company_name, period_from, period_to FROM config"),
            (Rows{{"Acme Traders", "2024-04-01", "2025-03-31"}}));

  // One ledger and one voucher change in Tally.
  tally.alter_object("Acme Traders", cash, [](Object& o) { o.set("OpeningBalance", Value::amount(7000)); });
  tally.alter_object("Acme Traders", second_voucher, [](Object& o) {
    o.collections["AllLedgerEntries"][0].set("Amount", Value::amount(-450));
    o.collections["AllLedgerEntries"][1].set("Amount", Value::amount(450));
  });
  core::out::Capture capture;
  const Json second = import();
  // Every table now asks only for what changed: the counts are not the books' totals.
  EXPECT_EQ(second["incremental"], true);
  EXPECT_EQ(second["tables"]["master"][0]["count"], 1);
  EXPECT_EQ(second["tables"]["transaction"][0]["count"], 2);
  // Not synced yet: the rows of the first import that did not change stay.
  EXPECT_EQ(rows("SELECT name, opening_balance FROM mst_ledger ORDER BY name"),
            (Rows{{"Cash", "7000.0"}, {"Customer & Co", "-1250.5"}, {"Sales", "0.0"}}));
  EXPECT_EQ(rows("SELECT count(*), sum(amount = 450) FROM trn_accounting"), (Rows{{"4", "1"}}));
  EXPECT_EQ(rows("SELECT sync_status, records_count FROM sync_status WHERE table_name = 'mst_ledger'"),
            (Rows{{"pending", "1"}}));
  const auto requests = tally.requests();
  EXPECT_THAT(requests.back(),
              HasSubstr("<SYSTEM TYPE=\"Formulae\" NAME=\"AlterIdFilter\">$AlterID > " + stored[1][1] + "</SYSTEM>"));

  // Nothing changed since: nothing is written.
  const Json third = import();
  EXPECT_EQ(third["tables"]["master"][0]["count"], 0);
  EXPECT_EQ(rows("SELECT count(*) FROM mst_ledger"), (Rows{{"3"}}));
  EXPECT_THAT(capture.out_lines(), ::testing::Contains("No new data for table mst_ledger"));
}

TEST_F(TableImport, AnErrorTextInsteadOfDataFailsTheTableAndKeepsItsRows) {
  import();
  const auto before = rows("SELECT * FROM mst_ledger ORDER BY guid");
  const auto metadata = rows("SELECT * FROM sync_metadata ORDER BY table_name");
  tally.alter_object("Acme Traders", cash, [](Object& o) { o.set("OpeningBalance", Value::amount(1)); });
  // The status probe, the company check and the AlterID probe are answered;
  // the export of mst_ledger gets Tally's error text instead of data.
  tally.fail_next(3, standins::Fault{});
  tally.fail_next(1, standins::Fault::error_text("<RESPONSE>Unknown Request, cannot be processed</RESPONSE>"));
  const Json answer = import();
  EXPECT_EQ(core::write_json(answer["tables"]["master"][0]),
            R"({"count":0,"error":"Tally query error: <RESPONSE>Unknown Request, cannot be processed</RESPONSE>",)"
            R"("success":false,"table":"mst_ledger"})");
  EXPECT_TRUE(answer["success"].get<bool>());
  EXPECT_EQ(rows("SELECT * FROM mst_ledger ORDER BY guid"), before);
  EXPECT_EQ(rows("SELECT * FROM sync_metadata ORDER BY table_name"), metadata);
}

TEST_F(TableImport, AnswersWithoutACharsetAndZeroBytesAreReadWhole) {
  // Zero bytes tell UTF-16 where no charset is named; a zero byte that stays
  // in an error text does not end it.
  struct Case {
    standins::Charset charset;
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {standins::Charset::utf16le_unlabelled, "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>",
       "Tally query error: <RESPONSE>Unknown Request, cannot be processed</RESPONSE>"},
      {standins::Charset::utf8, "<RESPONSE>Unknown\0Request, cannot be processed</RESPONSE>"s,
       "Tally query error: <RESPONSE>Unknown\uFFFDRequest, cannot be processed</RESPONSE>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    tally.answer_in(c.charset);
    // The status probe, the company check and the AlterID probe are answered
    // as they should be; the export of mst_ledger gets the error text.
    tally.fail_next(3, standins::Fault{});
    tally.fail_next(1, standins::Fault::error_text(c.answer));
    const Json answer = import();
    EXPECT_EQ(answer["tables"]["master"][0]["error"], c.error);
    EXPECT_EQ(answer["tables"]["transaction"][0]["success"], true);
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM trn_accounting"), Rows{{"4"}});
}

TEST_F(TableImport, ExpectedFailuresAnswerWithAMessage) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::optional<std::string> company;
    std::string message;
  };
  const Case cases[] = {
      {"Tally not running", [&] { tally.fail_next(1, standins::Fault::refused()); }, "Acme Traders",
       "Tally is not running or not responding. Please start Tally and try again."},
      {"company not open", [] {}, "Other Co",
       "Failed to save company info: Specified company \"Other Co\" is closed in Tally"},
      {"company name with a quote", [] {}, "Acme \"Traders\"", "Failed to save company info: Company name"},
      {"no configuration", [&] { std::filesystem::remove_all(working_ / "config"); }, "Acme Traders",
       "Failed to load Tally config: Could not find tally-export-config.yaml file. Make sure it exists in the config "
       "directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    const Json answer = import(c.company);
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_FALSE(answer["success"].get<bool>());
    EXPECT_THAT(answer["message"].get<std::string>(), ::testing::StartsWith(c.message));
    EXPECT_FALSE(database_exists());  // nothing reached the local store
  }
}

TEST_F(TableImport, ActiveCompanyWithoutAConfiguredMasterList) {
  write_config(R"(settings: {server: "127.0.0.1", port: "{port}"}
transaction: []
)");
  core::out::Capture capture;
  const Json answer = import(std::nullopt);
  EXPECT_EQ(core::write_json(answer),
            R"({"company":"Acme Traders","incremental":false,"message":"Import completed successfully",)"
            R"("success":true,"tables":{"master":[],"transaction":[]}})");
  const auto lines = capture.out_lines();
  EXPECT_EQ(lines[0], "Starting Tally data import for client_id: c1, firm_id: f1");
  EXPECT_EQ(lines[1], "Target company name: Not specified");
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("Current Tally AlterIDs - Master: ")));
  EXPECT_EQ(lines.back(), "Import complete!");
}

// A large answer is stored while it arrives: an answer cut after rows were
// written is taken again whole and stored once, and one cut on every attempt
// leaves the earlier rows as they were.
TEST_F(TableImport, AnAnswerCutWhileStoringIsTakenAgainOrLeavesTheRowsAsTheyWere) {
  // Room for the stand-in to write a large answer under the sanitizers.
  test_.services().timing.tally_small_request_timeout = std::chrono::seconds(60);
  for (int i = 0; i < 12000; ++i) ledger("Ledger account number " + std::to_string(i), "Sundry Creditors", i);
  const auto ledgers = [&] { return rows("SELECT count(*), count(DISTINCT guid) FROM mst_ledger"); };
  // The status probe, the company check and the AlterID probe are answered;
  // the export of mst_ledger is cut well past its first megabyte once.
  tally.fail_next(3, standins::Fault{});
  tally.fail_next(1, standins::Fault::cut(1'400'000));
  {
    core::out::Capture capture;
    const Json answer = import();
    EXPECT_EQ(answer["tables"]["master"][0]["count"], 12003);
    EXPECT_EQ(ledgers(), (Rows{{"12003", "12003"}}));
    const auto lines = capture.out_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Received 12003 records for table mst_ledger"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Error reading response text: "); }),
              1);
  }

  // Every attempt cut (of an import that asks for everything again): the
  // table keeps the rows of the import before.
  {
    SQLite::Database database(test_.database_file().string(), SQLite::OPEN_READWRITE);
    database.exec("DELETE FROM sync_metadata");
  }
  tally.alter_object("Acme Traders", cash, [](Object& o) { o.set("OpeningBalance", Value::amount(1)); });
  const auto before = rows("SELECT * FROM mst_ledger ORDER BY guid");
  tally.fail_next(3, standins::Fault{});
  tally.fail_next(3, standins::Fault::cut(1'400'000));
  const Json answer = import();
  EXPECT_THAT(answer["tables"]["master"][0]["error"].get<std::string>(),
              ::testing::StartsWith("Tally query error: Failed to read Tally response after 3 attempts: "));
  EXPECT_EQ(rows("SELECT * FROM mst_ledger ORDER BY guid"), before);
}

// A replacement that fails while the answer still arrives reports it once
// the answer is whole, after the lines an import prints before storing.
TEST_F(TableImport, AStorageFailureIsReportedAfterTheRecordsAreCounted) {
  import();
  const auto before = rows("SELECT * FROM mst_ledger ORDER BY guid");
  {
    SQLite::Database database(test_.database_file().string(), SQLite::OPEN_READWRITE);
    database.exec("CREATE TRIGGER refuse BEFORE INSERT ON mst_ledger BEGIN SELECT RAISE(ABORT, 'row refused'); END");
  }
  tally.alter_object("Acme Traders", cash, [](Object& o) { o.set("OpeningBalance", Value::amount(1)); });
  core::out::Capture capture;
  const Json answer = import();
  EXPECT_EQ(answer["tables"]["master"][0]["error"], "SQLite storage error: row refused");
  const auto lines = capture.out_lines();
  const auto received = std::find(lines.begin(), lines.end(), "Received 1 records for table mst_ledger");
  ASSERT_NE(received, lines.end());
  ASSERT_NE(received + 1, lines.end());
  EXPECT_EQ(*(received + 1), "Deleted existing data for table mst_ledger with client_id c1 and firm_id f1");
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("Inserted 1 records"))));
  EXPECT_EQ(rows("SELECT * FROM mst_ledger ORDER BY guid"), before);
}

// The last AlterID holds only for the period, company and fields it was
// imported under: after a change the table is imported whole, and what the
// whole answer does not hold (here an object deleted in Tally meanwhile)
// leaves the local copy, unsynced as its rows are, and the analytics copy.
TEST_F(TableImport, AChangedPeriodCompanyOrFieldListMakesTheNextImportWhole) {
  std::string config = kConfig;
  const auto edited = [&](const std::string& from, const std::string& to) {
    config.replace(config.find(from), from.size(), to);
    return config;
  };
  tally.add_company({.name = "Bharat Stores"});
  struct Case {
    const char* label;
    std::string client;
    std::function<void()> change;
    std::string company;  // of the import after the change
    bool transactions_whole;
  };
  const Case cases[] = {
      {"period", "c1", [&] { write_config(edited("to_date: \"2025-03-31\"", "to_date: \"2025-09-30\"")); },
       "Acme Traders", true},
      // Of the ledgers only: the voucher lines go on from their AlterID.
      {"fields", "c2",
       [&] {
         write_config(edited("      - {name: parent, field: Parent, type: text}\n",
                             "      - {name: parent, field: Parent, type: text}\n"
                             "      - {name: group_name, field: Parent, type: text}\n"));
       },
       "Acme Traders", false},
      // Its objects have AlterIDs below those already imported from Acme.
      {"company", "c3", [&] { ledger_of("Bharat Stores", "Bharat Cash"); }, "Bharat Stores", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string gone = ledger("Closed account " + c.client, "Sundry Creditors", 0);
    import("Acme Traders", c.client);
    tally.delete_object("Acme Traders", gone);
    c.change();
    core::out::Capture capture;
    const Json answer = import(c.company, c.client);
    EXPECT_EQ(answer["incremental"], !c.transactions_whole);
    EXPECT_THAT(capture.out_lines(),
                ::testing::Contains("Period, company or fields of table mst_ledger changed since its last import: "
                                    "importing it whole"));
    const auto ledgers = tally.objects(c.company, "Ledger");
    EXPECT_EQ(answer["tables"]["master"][0]["count"], ledgers.size());
    EXPECT_EQ(rows("SELECT count(*), count(DISTINCT guid), sum(guid = '" + gone +
                   "') FROM mst_ledger WHERE client_id = '" + c.client + "'"),
              (Rows{{std::to_string(ledgers.size()), std::to_string(ledgers.size()), "0"}}));
    // The first import, from AlterID 0, was whole as well, and nothing was
    // synced since: both tables wait for a whole replacement.
    EXPECT_EQ(remote_replacements(c.client), (Rows{{"mst_ledger", "1"}, {"trn_accounting", "1"}}));
    // The new scope is stored with the new AlterID: the next import asks
    // only for what changed again.
    const Json next = import(c.company, c.client);
    EXPECT_EQ(next["incremental"], true);
    EXPECT_EQ(next["tables"]["master"][0]["count"], 0);
  }
  // The field added to the definition is filled on every row, not only on
  // the rows of objects that changed.
  EXPECT_EQ(rows("SELECT count(*) FROM mst_ledger WHERE client_id = 'c2' AND group_name IS NULL"), (Rows{{"0"}}));
}

TEST_F(TableImport, AFullImportRemovesWhatTallyDeletedAndStaysUnmarkedAsIncremental) {
  import();
  tally.delete_object("Acme Traders", customer);
  tally.delete_object("Acme Traders", first_voucher);
  core::out::Capture capture;
  const Json answer = import("acme traders", "c1", true);
  EXPECT_EQ(core::write_json(answer),
            R"({"company":"Acme Traders","incremental":false,"message":"Import completed successfully","success":true,)"
            R"("tables":{)"
            R"("master":[{"count":2,"error":null,"success":true,"table":"mst_ledger"}],)"
            R"("transaction":[{"count":2,"error":null,"success":true,"table":"trn_accounting"}]}})");
  EXPECT_THAT(capture.out_lines(), ::testing::Contains("Full import requested: importing table mst_ledger whole"));
  EXPECT_EQ(rows("SELECT name FROM mst_ledger ORDER BY name"), (Rows{{"Cash"}, {"Sales"}}));
  EXPECT_EQ(rows("SELECT DISTINCT guid FROM trn_accounting"), (Rows{{second_voucher}}));
  EXPECT_EQ(remote_replacements(), (Rows{{"mst_ledger", "1"}, {"trn_accounting", "1"}}));
  // Both requests asked for every object.
  const auto requests = tally.requests();
  EXPECT_THAT(requests[requests.size() - 1], HasSubstr("$AlterID > 0</SYSTEM>"));
  EXPECT_THAT(requests[requests.size() - 2], HasSubstr("$AlterID > 0</SYSTEM>"));
}

// Everything deleted in Tally: a whole import's answer holds no record, and
// the local rows become none.
TEST_F(TableImport, AWholeImportWithoutRecordsLeavesNoRows) {
  import();
  for (const auto& guid : {cash, sales, customer}) tally.delete_object("Acme Traders", guid);
  core::out::Capture capture;
  const Json answer = import("acme traders", "c1", true);
  EXPECT_EQ(core::write_json(answer["tables"]["master"][0]),
            R"({"count":0,"error":null,"success":true,"table":"mst_ledger"})");
  EXPECT_EQ(rows("SELECT count(*) FROM mst_ledger"), (Rows{{"0"}}));
  EXPECT_EQ(rows("SELECT sync_status, records_count FROM sync_status WHERE table_name = 'mst_ledger'"),
            (Rows{{"pending", "0"}}));
  EXPECT_EQ(remote_replacements()[0], (Rows::value_type{"mst_ledger", "1"}));
  EXPECT_THAT(capture.out_lines(), ::testing::Not(::testing::Contains("No new data for table mst_ledger")));
  EXPECT_THAT(capture.out_lines(), ::testing::Contains("Inserted 0 records into table mst_ledger"));
}

// A database of an earlier version kept no scope with its AlterIDs: what
// they were imported under is unknown, so each table is imported whole once.
TEST_F(TableImport, AWatermarkOfAnEarlierVersionLeadsToAWholeImport) {
  import();
  {
    SQLite::Database database(test_.database_file().string(), SQLite::OPEN_READWRITE);
    for (const char* column : {"period_from", "period_to", "company_name", "definition_sha256", "replace_remote"}) {
      database.exec(std::string("ALTER TABLE sync_metadata DROP COLUMN ") + column);
    }
  }
  tally.delete_object("Acme Traders", customer);
  core::out::Capture capture;
  const Json answer = import();
  EXPECT_EQ(answer["incremental"], false);
  EXPECT_THAT(capture.out_lines(),
              ::testing::Contains("Period, company or fields of table trn_accounting changed since its last import: "
                                  "importing it whole"));
  EXPECT_EQ(rows("SELECT name FROM mst_ledger ORDER BY name"), (Rows{{"Cash"}, {"Sales"}}));
  EXPECT_EQ(remote_replacements(), (Rows{{"mst_ledger", "1"}, {"trn_accounting", "1"}}));
  EXPECT_EQ(import()["incremental"], true);
}

// A whole import that fails changes nothing, so the one after it is whole
// again.
TEST_F(TableImport, AFailedWholeImportKeepsTheOldWatermarkAndRows) {
  import();
  tally.delete_object("Acme Traders", customer);
  std::string config = kConfig;
  config.replace(config.find("2024-04-01"), 10, "2024-10-01");
  write_config(config);
  const auto before = rows("SELECT * FROM mst_ledger ORDER BY guid");
  const auto metadata = rows("SELECT * FROM sync_metadata ORDER BY table_name");
  {
    SQLite::Database database(test_.database_file().string(), SQLite::OPEN_READWRITE);
    database.exec("CREATE TRIGGER refuse BEFORE INSERT ON mst_ledger BEGIN SELECT RAISE(ABORT, 'row refused'); END");
  }
  const Json failed = import();
  EXPECT_EQ(failed["tables"]["master"][0]["error"], "SQLite storage error: row refused");
  EXPECT_EQ(rows("SELECT * FROM mst_ledger ORDER BY guid"), before);
  EXPECT_EQ(rows("SELECT * FROM sync_metadata WHERE table_name = 'mst_ledger'"), Rows{metadata[0]});

  {
    SQLite::Database database(test_.database_file().string(), SQLite::OPEN_READWRITE);
    database.exec("DROP TRIGGER refuse");
  }
  core::out::Capture capture;
  import();
  EXPECT_THAT(capture.out_lines(),
              ::testing::Contains("Period, company or fields of table mst_ledger changed since its last import: "
                                  "importing it whole"));
  EXPECT_EQ(rows("SELECT name FROM mst_ledger ORDER BY name"), (Rows{{"Cash"}, {"Sales"}}));
}

// An answer without any record marker that is blank, whatever its line ends,
// holds no record: an incremental import finds no new data, a whole one
// leaves no rows.
TEST_F(TableImport, ABlankAnswerHoldsNoRecord) {
  import();
  const auto before = rows("SELECT * FROM mst_ledger ORDER BY guid");
  tally.alter_object("Acme Traders", cash, [](Object& o) { o.set("OpeningBalance", Value::amount(1)); });
  for (const std::string blank :
       {"<ENVELOPE>\n</ENVELOPE>\n", "<ENVELOPE> </ENVELOPE>", "<ENVELOPE>\r\n</ENVELOPE>\r\n", "\n\t\n"}) {
    SCOPED_TRACE(blank);
    // The status probe, the company check and the AlterID probe are answered;
    // the export of mst_ledger gets the blank answer.
    tally.fail_next(3, standins::Fault{});
    tally.fail_next(1, standins::Fault::error_text(blank));
    core::out::Capture capture;
    const Json answer = import();
    EXPECT_EQ(core::write_json(answer["tables"]["master"][0]),
              R"({"count":0,"error":null,"success":true,"table":"mst_ledger"})");
    EXPECT_THAT(capture.out_lines(), ::testing::Contains("No new data for table mst_ledger"));
    EXPECT_EQ(rows("SELECT * FROM mst_ledger ORDER BY guid"), before);
  }

  tally.fail_next(3, standins::Fault{});
  tally.fail_next(1, standins::Fault::error_text("<ENVELOPE>\n</ENVELOPE>\n"));
  const Json whole = import("acme traders", "c1", true);
  EXPECT_EQ(whole["tables"]["master"][0]["count"], 0);
  EXPECT_EQ(rows("SELECT count(*) FROM mst_ledger"), (Rows{{"0"}}));
}

class AlterIdProbe : public ::testing::Test {
 protected:
  core::Timing timing = morvane::test::short_timing();
  core::Runtime runtime{2};
};

TEST_F(AlterIdProbe, ReadsEveryAnswerForm) {
  struct Case {
    const char* label;
    std::string answer;
    std::int64_t master;
    std::int64_t transaction;
    const char* line;  // a line that must be printed
  };
  const Case cases[] = {
      {"comma-delimited", "\"12\",\"345\"\r\n", 12, 345, "[DEBUG] Attempting to parse as CSV response"},
      {"one value", "\"12\"\r\n", 0, 0, "[DEBUG] Could not parse response in either format"},
      {"blank after the comma", "\"12\", \"345\"\r\n", 12, 0, "[DEBUG] Attempting to parse as CSV response"},
      {"blanks and line breaks", " \r\n \r\n", 0, 0, "[DEBUG] Could not parse response in either format"},
      {"XML",
       "<ENVELOPE><BODY><FldAlterMaster> 12 </FldAlterMaster><FldAlterTransaction>+7</FldAlterTransaction></BODY>", 12,
       7, "[DEBUG] Found master value:  12 "},
      {"XML without values", "<ENVELOPE><BODY></BODY></ENVELOPE>", 0, 0,
       "[DEBUG] Using default AlterID values for testing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    morvane::test::ScriptedTally tally({morvane::test::answer(c.answer)});
    core::out::Capture capture;
    const auto [master, transaction] = runtime.run(get_tally_alter_ids("127.0.0.1", tally.port(), "A & B", timing));
    EXPECT_EQ(master, c.master);
    EXPECT_EQ(transaction, c.transaction);
    EXPECT_THAT(capture.out_lines(), ::testing::Contains(std::string(c.line)));
    const auto text = tally.texts().at(0);
    EXPECT_EQ(text.find("##SVCurrentCompany"), std::string::npos);
    EXPECT_THAT(text, HasSubstr("<SVCURRENTCOMPANY>\"A &amp; B\"</SVCURRENTCOMPANY>"));
    EXPECT_THAT(text, HasSubstr("$$IsEqual:\"A &amp; B\":$Name"));
  }
}

TEST_F(AlterIdProbe, AnEmptyAnswerIsAFailure) {
  morvane::test::ScriptedTally tally({morvane::test::answer("")});
  EXPECT_THROW(
      {
        try {
          runtime.run(get_tally_alter_ids("127.0.0.1", tally.port(), "", timing));
        } catch (const std::exception& error) {
          EXPECT_STREQ(error.what(), "No response from Tally or company not open");
          throw;
        }
      },
      std::exception);
  EXPECT_EQ(tally.texts().at(0), kAlterIdRequestTemplate);
  EXPECT_EQ(kAlterIdRequestTemplate.size(), 1835u);
}

}  // namespace
}  // namespace morvane::tally
