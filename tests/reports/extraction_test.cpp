// The report extractions end to end, called as the page calls them: a
// scripted Tally answers, the row lands locally and on the real ClickHouse
// engine (or the table is marked "pending"), and every failure answers as the
// page expects.

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/analytics_standin.hpp"
#include "analytics/client.hpp"
#include "app/command_call.hpp"
#include "core/out.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/bills.hpp"
#include "reports/profit_loss.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/report_by_name.hpp"
#include "reports/statistics.hpp"
#include "reports/trial_balance.hpp"
#include "store/sql.hpp"
#include "store/tables.hpp"
#include "support/clickhouse_engine.hpp"
#include "tally/scripted_tally.hpp"

namespace morvane::reports {
namespace {

using core::Json;
using test::answer;

// Each ledger fills one side and leaves the other tag empty: Cash has a closing debit of -100.00,
// Capital a closing credit of 100.00. The online test expects both totals as 100.0, so the minus
// of the debit is dropped in the total.
const std::string kTrialBalanceAnswer =
    "<ENVELOPE>\n<DSPACCNAME>\n<DSPDISPNAME>Cash</DSPDISPNAME>\n</DSPACCNAME>\n<DSPACCINFO>\n<DSPCLDRAMT>\n"
    "<DSPCLDRAMTA>-100.00</DSPCLDRAMTA>\n</DSPCLDRAMT>\n<DSPCLCRAMT>\n<DSPCLCRAMTA></DSPCLCRAMTA>\n</DSPCLCRAMT>\n"
    "</DSPACCINFO>\n<DSPACCNAME>\n<DSPDISPNAME>Capital</DSPDISPNAME>\n</DSPACCNAME>\n<DSPACCINFO>\n<DSPCLDRAMT>\n"
    "<DSPCLDRAMTA></DSPCLDRAMTA>\n</DSPCLDRAMT>\n<DSPCLCRAMT>\n<DSPCLCRAMTA>100.00</DSPCLCRAMTA>\n</DSPCLCRAMT>\n"
    "</DSPACCINFO>\n</ENVELOPE>";

// Serves both the profit and loss and the balance sheet cases. Cash repeats the -250.00 of its
// group Current Assets as a sub-amount; the expected total_assets of 250.0 holds only if that
// sub-amount is not added a second time.
const std::string kStatementAnswer =
    "<ENVELOPE>\n<DSPACCNAME>\n<DSPDISPNAME>Current Assets</DSPDISPNAME>\n</DSPACCNAME>\n<BSAMT>\n"
    "<BSSUBAMT></BSSUBAMT>\n<BSMAINAMT>-250.00</BSMAINAMT>\n</BSAMT>\n<BSNAME>\n<DSPACCNAME>\n"
    "<DSPDISPNAME>Cash</DSPDISPNAME>\n</DSPACCNAME>\n</BSNAME>\n<BSAMT>\n<BSSUBAMT>-250.00</BSSUBAMT>\n</BSAMT>\n"
    "<DSPACCNAME>\n<DSPDISPNAME>Capital Account</DSPDISPNAME>\n</DSPACCNAME>\n<BSAMT>\n"
    "<BSMAINAMT>250.00</BSMAINAMT>\n</BSAMT>\n</ENVELOPE>";

// The outflow comes with a minus, -40.00, and is expected as 40.0 beside an inflow of 100.0 and a
// net flow of 60.0.
const std::string kCashFlowAnswer =
    "<ENVELOPE>\n <DSPPERIOD>April</DSPPERIOD>\n <DSPACCINFO>\n  <DSPDRAMT>\n   <DSPDRAMTA>-40.00</DSPDRAMTA>\n"
    "  </DSPDRAMT>\n  <DSPCRAMT>\n   <DSPCRAMTA>100.00</DSPCRAMTA>\n  </DSPCRAMT>\n  <DSPCLAMT>\n"
    "   <DSPCLAMTA>60.00</DSPCLAMTA>\n  </DSPCLAMT>\n </DSPACCINFO>\n</ENVELOPE>";

// At 236 characters this answer is longer than the 200 of the printed sample, so the test of the
// printed lines sees a real cut. The amount keeps its minus in the bill totals, unlike the debit
// of the trial balance.
const std::string kBillsAnswer =
    "<ENVELOPE>\n <BILLFIXED>\n  <BILLDATE>1-Apr-2024</BILLDATE>\n  <BILLREF>INV/1</BILLREF>\n"
    "  <BILLPARTY>Shah Traders</BILLPARTY>\n </BILLFIXED>\n <BILLCL>-250.00</BILLCL>\n"
    " <BILLDUE>1-May-2024</BILLDUE>\n <BILLOVERDUE>12</BILLOVERDUE>\n</ENVELOPE>";

// Payment is the one voucher type, with its cancelled count buried in text: "(2cancelled)" has to
// be read as 2. Groups and Ledgers are account types, so their 28 and 300 stay out of the voucher
// total of 12.
const std::string kStatisticsAnswer =
    "<ENVELOPE>\n<STATNAME>Payment</STATNAME>\n<STATVALUE>\n<STATDIRECT>12</STATDIRECT>\n"
    "<STATCANCELLED>(2cancelled)</STATCANCELLED>\n</STATVALUE>\n<STATNAME>Groups</STATNAME>\n<STATVALUE>\n"
    "<STATDIRECT>28</STATDIRECT>\n</STATVALUE>\n<STATNAME>Ledgers</STATNAME>\n<STATVALUE>\n"
    "<STATDIRECT>300</STATDIRECT>\n</STATVALUE>\n</ENVELOPE>";

// The values carry text around the number: "2.35 : 1" has to give 2.35. The answer is 163
// characters long, a figure that the test of the ratio lines spells out, so an edit here must
// change it there too.
const std::string kRatioAnswer =
    "<ENVELOPE>\n<RATIONAME>Current Ratio</RATIONAME>\n<RATIOVALUE>2.35 : 1</RATIOVALUE>\n"
    "<RATIONAME>Nett Profit %</RATIONAME>\n<RATIOVALUE>18.25 %</RATIOVALUE>\n</ENVELOPE>";

// One extraction command with what the looping tests send and expect. The save message is a
// prefix: the text of the SQLite error follows it.
struct Case {
  std::string command;
  std::string table;
  // Used inside the fetch and parse failure messages and, where name_key is set, also sent as the
  // report's name, so its case matters: "statistics" is lower case here although the success
  // message starts with a capital.
  std::string label;
  std::string answer;
  std::string request;  // what Tally should receive
  std::string save_message;
  std::string success_message;
  bool upsert;                // else the earlier row is deleted first
  std::string name_key = {};  // the request's field that names the report, if any
};

// The order is part of the contract: tests take the balance sheet as [2], cash flow as [3], bills
// as [4] and ratio analysis as back(), so a new case has to go in without moving these. The list
// is static, which keeps the references that tests hold to its entries valid. The expected
// requests come from the same builders as the product's, so they check which name and company are
// passed on, not the wording of the XML.
const std::vector<Case>& cases() {
  static const std::vector<Case> list{
      {"extract_trial_balance", "tally_trial_balance", "Trial Balance", kTrialBalanceAnswer,
       trial_balance::build_request("Acme & Sons"),
       "Failed to save Trial Balance: ", "Trial Balance extracted and saved successfully", true},
      {"extract_profit_loss", "tally_profit_loss", "Profit & Loss", kStatementAnswer,
       profit_loss::build_request("Acme & Sons"),
       "Failed to insert Profit & Loss data: ", "Profit & Loss extracted and saved successfully", false},
      {"extract_balance_sheet", "tally_balance_sheet", "Balance Sheet", kStatementAnswer,
       balance_sheet::build_request("Acme & Sons"),
       "Failed to insert Balance Sheet data: ", "Balance Sheet extracted and saved successfully", false},
      {"extract_report_data", "tally_cash_flow", "Cash Flow", kCashFlowAnswer,
       report_by_name::build_request("Cash Flow", "Acme & Sons"),
       "Failed to insert Cash Flow data: ", "Cash Flow extracted and saved successfully", false, "report_type"},
      {"extract_bills", "tally_overdue_receivables", "Overdue Receivables", kBillsAnswer,
       bills::build_request("Overdue Receivables", "Acme & Sons"), "Failed to insert Overdue Receivables data: ",
       "Overdue Receivables extracted and saved successfully", false, "bill_type"},
      {"extract_tally_statistics", "tally_statistics", "statistics", kStatisticsAnswer,
       statistics::build_request("Acme & Sons"),
       "Failed to save statistics: ", "Statistics extracted and saved successfully", true},
      {"extract_ratio_analysis", "tally_ratio_analysis", "Ratio Analysis", kRatioAnswer,
       ratio_analysis::build_request("Acme & Sons"),
       "Failed to insert Ratio Analysis data: ", "Ratio Analysis extracted and saved successfully", false},
  };
  return list;
}

// For the cash flow case this gives client_id, firm_id, company_name and "report_type": "Cash
// Flow"; the cases without a name_key send just the first three. No dates are sent, so the trial
// balance falls back on its default period. The ampersand in the company name is a reserved
// character in XML and has to come back unchanged in the data.
Json request_args(const Case& c) {
  Json request{{"client_id", "c1"}, {"firm_id", "f1"}, {"company_name", "Acme & Sons"}};
  if (!c.name_key.empty()) request[c.name_key] = c.label;
  return {{"request", std::move(request)}};
}

// Whether `expected` occur in `lines` in this order (other lines between them).
::testing::AssertionResult in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  // One cursor runs through the lines and does not go back. With lines a, b, c the expectation a,
  // c passes, while c, a fails at a, because the search for a starts after c.
  auto at = lines.begin();
  for (const auto& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return ::testing::AssertionFailure() << "missing, or out of order: " << line;
    // Moving past the match means that a line expected twice must also be printed twice.
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// Each test gets a new environment, capture and scripted Tally, while the ClickHouse engine is
// shared. A test first calls tally_answers, then runs a command, and afterwards looks at the
// response, the local database, the server's rows and the printed lines.
class ReportExtraction : public ::testing::Test {
 protected:
  ReportExtraction() {
    // The engine outlives the single test, so it is reset first; the checks for exactly one server
    // row rely on starting without rows from an earlier test.
    engine_.reset();
    // Tests that need another analytics server overwrite CLICKHOUSE_URL after this, which works
    // because the constructor runs before the test body.
    test::set_engine_settings(environment_);
  }

  // Tally answers the probe, then every report request with `report`.
  void tally_answers(standins::PeerResponse report) {
    // The new server is built before the old one is released, and its list of received texts
    // starts empty. That is why a test can count the requests of its latest call alone.
    tally_ = std::make_unique<test::ScriptedTally>(
        std::vector<standins::PeerResponse>{answer("<RESPONSE>Running</RESPONSE>"), std::move(report)});
    // The port is known only once the server exists, and it can differ at each call, so the
    // address has to be set again here.
    environment_.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_->port()));
  }

  Json call(const Case& c) { return call(c.command, request_args(c)); }
  // For calls that must resolve, even when the answer is a failure with success false. Tests that
  // expect a rejection go to environment_.call directly, since a rejection here fails the test.
  Json call(const std::string& command, const Json& args) {
    const auto outcome = environment_.call(command, args);
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so does not
    // compile in a function that returns Json.
    EXPECT_TRUE(outcome.resolved) << outcome.text;
    return outcome.resolved ? Json::parse(outcome.text) : Json();
  }

  // Opened without the create flag, so SQLite throws if the file does not exist yet: a command
  // must have created the database before a test calls this. Each call opens its own connection,
  // which therefore sees what the command committed.
  SQLite::Database database() {
    return SQLite::Database(environment_.database_file().string(), SQLite::OPEN_READWRITE);
  }

  // The local rows of the table for c1/f1, as (extraction_timestamp, data).
  std::vector<std::string> stored_data(const std::string& table) {
    auto db = database();
    // The table name has to be quoted because names made by a caller may hold quotes, backslashes
    // and braces. There is no ORDER BY, so with more than one row their order is not fixed.
    SQLite::Statement select(
        db, "SELECT data FROM " + store::quote_identifier(table) + " WHERE client_id = 'c1' AND firm_id = 'f1'");
    std::vector<std::string> rows;
    while (select.executeStep()) rows.push_back(select.getColumn(0).getString());
    return rows;
  }

  // The rows the analytics server holds in the table, merged (one a client and firm).
  std::vector<Json> server_rows(const std::string& table) {
    // ClickHouse merges replaced rows in the background at a time of its own choosing; FINAL
    // merges them while reading, so that the counts of rows do not depend on that timing.
    return analytics::parse_json_lines(engine_.query(
        "SELECT * FROM morvane_tally." + analytics::quote_clickhouse_identifier(table) + " FINAL FORMAT JSONEachRow"));
  }

  // Collects the lines of the whole test. A test that wants the lines of one call notes the size
  // before it and looks from there on.
  core::out::Capture capture_;
  const test::ClickHouseEngine& engine_ = test::ClickHouseEngine::shared();
  // Retries without their pause: a cut answer is tried again at once.
  test::CommandEnvironment environment_{test::without_pauses()};
  // Empty until the first tally_answers, so a test must not read its texts before that.
  std::unique_ptr<test::ScriptedTally> tally_;
};

// The data object must be the same in three places: the response, the local row and the server's
// row. The checks after the loop then pin figures computed from the scripted answers.
TEST_F(ReportExtraction, OnlineSavesTheRowLocallyAndOnTheAnalyticsServer) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.command);
    tally_answers(answer(c.answer));
    const Json response = call(c);
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(response["message"], c.success_message);
    EXPECT_EQ(response["error"], nullptr);
    const Json& data = response["data"];
    EXPECT_EQ(data["client_id"], "c1");
    EXPECT_EQ(data["company_name"], "Acme & Sons");
    // The time depends on the clock, so only its length is checked; a date with a time to the
    // second, such as 2024-04-01 12:00:00, has 19 characters.
    EXPECT_EQ(data["extraction_timestamp"].get<std::string>().size(), 19u);
    // Exactly two requests may arrive: the probe, whose text is left open, and then the report
    // request.
    EXPECT_THAT(tally_->texts(), testing::ElementsAre(testing::_, c.request));

    // Compared as text, so the order of keys and the form of numbers in the stored row must match
    // the response as well.
    EXPECT_THAT(stored_data(c.table), testing::ElementsAre(core::write_json(data)));
    const auto rows = server_rows(c.table);
    ASSERT_EQ(rows.size(), 1u);
    // The server's key is the client and the firm joined by an underscore, which gives one row for
    // each pair.
    EXPECT_EQ(rows[0]["guid"], "c1_f1");
    EXPECT_EQ(rows[0]["data"], core::write_json(data));
  }
  const Json trial = Json::parse(stored_data("tally_trial_balance").at(0));
  EXPECT_EQ(trial["total_debit"], 100.0);
  EXPECT_EQ(trial["total_credit"], 100.0);
  // No dates were sent, so these are the default labels: from 20230401 locally and to 20240401 in
  // the server's own column.
  EXPECT_EQ(trial["from_date"], "20230401");
  EXPECT_EQ(server_rows("tally_trial_balance")[0]["to_date"], "20240401");
  const Json sheet = Json::parse(stored_data("tally_balance_sheet").at(0));
  EXPECT_EQ(sheet["summary"]["total_assets"], 250.0);
  EXPECT_EQ(sheet["summary"]["is_balanced"], true);
  const Json statistics = Json::parse(stored_data("tally_statistics").at(0));
  EXPECT_EQ(statistics["voucher_totals"], (Json{{"total_direct", 12}, {"total_cancelled", 2}}));
  EXPECT_EQ(statistics["account_types"]["Ledgers"]["STATDIRECT"], 300);
  const Json ratios = Json::parse(stored_data("tally_ratio_analysis").at(0))["ratios"];
  EXPECT_EQ(ratios["all"].size(), 2u);
  EXPECT_EQ(ratios["Liquidity Ratios"][0]["numeric_value"], 2.35);
  const Json cash = Json::parse(stored_data("tally_cash_flow").at(0));
  EXPECT_EQ(cash["periods"], Json::parse(R"([{"inflow":100.0,"net_flow":60.0,"outflow":40.0,"period":"April"}])"));
  EXPECT_EQ(cash["summary"]["period_count"], 1);
  const Json bills = Json::parse(stored_data("tally_overdue_receivables").at(0));
  EXPECT_EQ(bills["bills"][0]["overdue_days"], 12);
  EXPECT_EQ(bills["summary"], Json::parse(R"({"bills_count":1,"parties":[{"amount":-250.0,"bill_count":1,
                                              "party":"Shah Traders"}],"total_amount":-250.0})"));
}

// A report by name says nothing until its analytics copy; a bill list
// reports each step. (The transport and the store print their own lines.)
TEST_F(ReportExtraction, PrintedLinesOfReportsByNameAndBillLists) {
  // Prefixes of lines that the layers below print. They are left out so that the exact lists below
  // hold just the report's own lines.
  const auto lower_layers = {"Connecting to Tally", "Sending request with payload", "HTTP client created",
                             "Database URL",        "Initializing database",        "Creating new database"};
  // Runs one extraction and returns its lines up to and including the first that announces the
  // analytics sync; what the copy prints afterwards is not looked at.
  const auto lines_until_sync = [&](const Case& c) {
    const auto before = capture_.out_lines().size();
    tally_answers(answer(c.answer));
    call(c);
    // A copy, so the iterators stay valid while the loop runs.
    const auto all = capture_.out_lines();
    std::vector<std::string> lines;
    for (auto line = all.begin() + static_cast<std::ptrdiff_t>(before); line != all.end(); ++line) {
      if (std::any_of(lower_layers.begin(), lower_layers.end(), [&](const char* p) { return line->starts_with(p); })) {
        continue;
      }
      lines.push_back(*line);
      if (line->starts_with("Starting ClickHouse sync")) break;
    }
    return lines;
  };
  EXPECT_THAT(lines_until_sync(cases()[3]), testing::ElementsAre("Starting ClickHouse sync for Cash Flow data"));
  const std::string length = std::to_string(kBillsAnswer.size());
  // ElementsAre allows no extra line. The lines of the parsing step say "Bills Payable" although
  // Overdue Receivables were asked for; this wording is pinned as it is.
  EXPECT_THAT(
      lines_until_sync(cases()[4]),
      testing::ElementsAre(
          "Starting Overdue Receivables extraction for client_id: c1, firm_id: f1", "Company: Acme & Sons",
          "Sending Overdue Receivables request to Tally", "Received Overdue Receivables response from Tally",
          "XML Response length: " + length, "XML Sample: " + kBillsAnswer.substr(0, 200) + "...",
          "Processing Bills Payable XML response of length: " + length, "Extracted 1 bills from Bills Payable response",
          "Processed Overdue Receivables data successfully: 1 bills",
          "Deleted existing Overdue Receivables record (if any)", "Overdue Receivables saved to SQLite successfully",
          "Starting ClickHouse sync for Overdue Receivables data"));
}

// A bill list that has become empty replaces the earlier bills with none,
// here and on the dashboard; an answer that is no report leaves them be.
TEST_F(ReportExtraction, ABillListThatBecameEmptyReplacesTheEarlierBills) {
  const Case& bills = cases()[4];
  // Guards the lookup by position: if the cases are reordered, the test stops here and does not go
  // on with another report.
  ASSERT_EQ(bills.command, "extract_bills");
  tally_answers(answer(kBillsAnswer));
  const Json first = call(bills);
  ASSERT_EQ(first["data"]["bills"].size(), 1u);

  // An envelope with a status and an error line but no bills is a refusal and not an empty list,
  // so the extraction fails and the stored bills stay.
  tally_answers(
      answer("<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>0</STATUS></HEADER><BODY><DATA><LINEERROR>"
             "No company is open</LINEERROR></DATA></BODY></ENVELOPE>"));
  const Json refused = call(bills);
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["message"], "Failed to process Overdue Receivables: No bills payable data found in Tally response");
  EXPECT_THAT(stored_data(bills.table), testing::ElementsAre(core::write_json(first["data"])));

  // A bare envelope with nothing but line ends in it means that there are no bills. It counts as a
  // success and overwrites the earlier row.
  tally_answers(answer("<ENVELOPE>\r\n</ENVELOPE>\r\n"));
  const Json emptied = call(bills);
  EXPECT_EQ(emptied["success"], true);
  EXPECT_EQ(emptied["message"], bills.success_message);
  EXPECT_EQ(emptied["data"]["bills"], Json::array());
  // Compared as text because 0 and 0.0 are equal as JSON numbers; here the total has to be written
  // as 0.0.
  EXPECT_EQ(core::write_json(emptied["data"]["summary"]), R"({"bills_count":0,"parties":[],"total_amount":0.0})");
  EXPECT_THAT(stored_data(bills.table), testing::ElementsAre(core::write_json(emptied["data"])));
  // The reading command takes camel-case arguments at the top level, not inside a request object.
  // It must return the emptied list, which shows that the copy on the server was replaced too.
  const Json read_back =
      call("get_bills_data", Json{{"clientId", "c1"}, {"firmId", "f1"}, {"billType", "Overdue Receivables"}});
  EXPECT_EQ(read_back["success"], true);
  EXPECT_EQ(core::write_json(read_back["data"]), core::write_json(emptied["data"]));
}

// The caller's name makes the table: a blank one is refused before Tally is
// asked, and one with quotes, backslashes or braces still names exactly one
// table, locally and on the analytics server.
TEST_F(ReportExtraction, TheCallersNameMakesTheTable) {
  // Tally is ready to answer here, so the empty list of texts below shows that the command did not
  // ask, not even with the probe.
  tally_answers(answer(kCashFlowAnswer));
  // The request may also be a plain list, read by position: client, company, firm, report name. A
  // name of blanks and a tab counts as empty.
  EXPECT_EQ(environment_.call("extract_report_data", Json{{"request", {"c1", "A", "f1", " \t "}}}),
            test::rejects("The report name must not be empty or only blanks"));
  EXPECT_EQ(environment_.call("extract_bills", Json{{"request", {"c1", "A", "f1", ""}}}),
            test::rejects("The bill type must not be empty or only blanks"));
  EXPECT_THAT(tally_->texts(), testing::IsEmpty());

  for (const auto& [command, answer_text, odd, table] :
       {std::tuple{"extract_report_data", kCashFlowAnswer, "Odd \"Name\" \\ `x` {y}", "tally_odd_\"name\"_\\_`x`_{y}"},
        std::tuple{"extract_bills", kBillsAnswer, "Odd \"Bills\" \\ {y}", "tally_odd_\"bills\"_\\_{y}"}}) {
    SCOPED_TRACE(command);
    tally_answers(answer(answer_text));
    const Json response = call(command, Json{{"request", {"c1", "A", "f1", odd}}});
    EXPECT_EQ(response["message"], std::string(odd) + " extracted and saved successfully");
    EXPECT_THAT(stored_data(table), testing::ElementsAre(core::write_json(response["data"])));
    EXPECT_EQ(server_rows(table).size(), 1u);
  }
  // The braces of the name must be printed as they are, so the name has to be a value in the
  // formatted line and not part of the format.
  EXPECT_THAT(capture_.out_lines(), testing::Contains("Processed Odd \"Bills\" \\ {y} data successfully: 1 bills"));
}

TEST_F(ReportExtraction, OfflineMarksTheTablePendingAndStillSucceeds) {
  // Nothing listens on this port, so the analytics server cannot be reached in any round of the
  // loop.
  environment_.set("CLICKHOUSE_URL", "http://127.0.0.1:" + std::to_string(test::closed_port()));
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.command);
    tally_answers(answer(c.answer));
    // Before the first import there is no sync_status table: a warning only.
    EXPECT_EQ(call(c)["success"], true);
    {
      auto db = database();
      // Created by hand with the product's own definition, so that the second call finds a place
      // for its mark.
      db.exec(store::kCreateSyncStatusTable);
    }
    EXPECT_EQ(call(c)["success"], true);
    auto db = database();
    {
      // The inner block ends the statement before the DROP TABLE below; SQLite refuses to drop a
      // table while a SELECT on it is still open on the same connection.
      SQLite::Statement status(db, "SELECT sync_status FROM sync_status WHERE table_name = ? AND client_id = 'c1'");
      status.bind(1, c.table);
      ASSERT_TRUE(status.executeStep());
      EXPECT_EQ(status.getColumn(0).getString(), "pending");
    }
    // Two extractions ran, yet one row is left: the second replaced the first even with the server
    // away.
    EXPECT_EQ(stored_data(c.table).size(), 1u);
    // Takes the table away again so that the next command also meets the state without it first.
    db.exec("DROP TABLE sync_status");
  }
  EXPECT_THAT(capture_.out_lines(), testing::Contains("Sync status set to pending for tally_balance_sheet"));
}

// The page reads the analytics copy only: a copy that failed is left to the
// next sync, which takes up the "pending" mark.
TEST_F(ReportExtraction, AFailedCopyMarksTheTablePendingAndStillSucceeds) {
  // Scripted faults: the SQLite stand-in of the analytics server.
  standins::AnalyticsStandin analytics(engine_.user(), engine_.password());
  analytics.create_database("morvane_tally");
  environment_.set("CLICKHOUSE_URL", analytics.url());
  const Case& c = cases()[2];
  tally_answers(answer(c.answer));
  EXPECT_EQ(call(c)["success"], true);  // the table exists on the server from now on
  ASSERT_EQ(analytics.rows("morvane_tally", c.table).size(), 1u);
  {
    auto db = database();
    // Without this table the failed copies below would have nowhere to leave their mark.
    db.exec(store::kCreateSyncStatusTable);
  }
  using Fault = standins::AnalyticsStandin::Fault;
  // Each entry pairs the warning expected with a script that places the fault. A copy sends the
  // probe, the table check, the question for its columns and then the rows. Letting one request
  // pass breaks the table check; letting three pass breaks the upload, the fourth.
  const std::vector<std::pair<std::string, std::function<void()>>> failures = {
      {"Warning: Failed to ensure ClickHouse table exists: ",
       [&analytics] {
         analytics.pass_next(1);  // the probe
         analytics.fail_next(1, Fault::refused());
       }},
      {"Warning: ClickHouse upload failed: ClickHouse error: Code: 241.",
       [&analytics] {
         analytics.pass_next(3);  // the probe, the table check and its columns
         analytics.fail_next(1, Fault::http_error(500, "Code: 241. DB::Exception: Memory limit"));
       }},
  };
  for (const auto& [warning, script] : failures) {
    SCOPED_TRACE(warning);
    script();
    tally_answers(answer(c.answer));
    const auto before = capture_.out_lines().size();
    EXPECT_EQ(call(c)["success"], true);
    const auto lines = capture_.out_lines();
    // Searches just this round's lines, since the successful extraction above printed the same
    // line. The warning may be sought in the whole capture because the two rounds expect different
    // ones.
    EXPECT_TRUE(in_order(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                         {"ClickHouse is online, proceeding with sync"}));
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith(warning)));
    EXPECT_EQ(lines.back(), "Sync status set to pending for tally_balance_sheet");
    auto db = database();
    SQLite::Statement status(db, "SELECT sync_status FROM sync_status WHERE table_name = 'tally_balance_sheet'");
    ASSERT_TRUE(status.executeStep());
    EXPECT_EQ(status.getColumn(0).getString(), "pending");
    // Clears the mark so that the next round cannot pass on the one left by this round.
    db.exec("DELETE FROM sync_status");
  }
  // The row of the first, successful extraction is still there: neither failed copy removed it or
  // added another.
  EXPECT_EQ(analytics.rows("morvane_tally", c.table).size(), 1u);
}

// Statistics without a company ask Tally for its open company: the lines say
// none was given (absent or empty), the record keeps the empty name, and a
// second extraction updates the one row.
TEST_F(ReportExtraction, StatisticsWithoutACompany) {
  // Exactly 79 characters, the length named in the lines below, and short enough to be printed
  // whole after "XML: ". It has no envelope around it, which the parser has to accept.
  const std::string short_answer = "<STATNAME>Groups</STATNAME>\n<STATVALUE>\n<STATDIRECT>1</STATDIRECT>\n</STATVALUE>";
  std::vector<std::string> lines;
  // The first round leaves the company out, the second sends it empty; both must record it as an
  // empty string.
  for (const auto& [text, request] :
       {std::pair{kStatisticsAnswer, Json{{"client_id", "c1"}, {"firm_id", "f1"}}},
        std::pair{short_answer, Json{{"client_id", "c1"}, {"firm_id", "f1"}, {"company_name", ""}}}}) {
    tally_answers(answer(text));
    const auto before = capture_.out_lines().size();
    const auto outcome = environment_.call("extract_tally_statistics", Json{{"request", request}});
    ASSERT_TRUE(outcome.resolved) << outcome.text;
    EXPECT_EQ(Json::parse(outcome.text)["data"]["company_name"], "");
    const auto all = capture_.out_lines();
    // Overwritten in each round, so after the loop it holds the lines of the second extraction
    // alone.
    lines.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
  const auto stored = stored_data("tally_statistics");
  ASSERT_EQ(stored.size(), 1u);
  // The row is replaced and not merged: Payment and Ledgers of the first answer are gone. The
  // missing cancelled count is filled in as 0.
  EXPECT_EQ(Json::parse(stored[0])["account_types"], (Json{{"Groups", {{"STATCANCELLED", 0}, {"STATDIRECT", 1}}}}));
  EXPECT_EQ(server_rows("tally_statistics").back()["company_name"], "");
  EXPECT_TRUE(in_order(
      lines,
      {"Starting Tally statistics extraction for client_id: c1, firm_id: f1", "Target company name: Not specified",
       "Sending statistics request to Tally", "Received statistics response from Tally", "XML Response length: 79",
       "XML: " + short_answer, "Processing statistics XML response of length: 79", "Extracted 1 statistics entries",
       "Processed statistics data: 0 voucher types, 1 account types", "Statistics saved to SQLite successfully",
       "Starting ClickHouse sync for Statistics data", "ClickHouse upload successful: 1 records"}));
}

TEST_F(ReportExtraction, RatioAnalysisLinesShowNoShortAnswer) {
  tally_answers(answer(kRatioAnswer));
  const Case& ratio = cases().back();
  ASSERT_EQ(ratio.command, "extract_ratio_analysis");
  EXPECT_EQ(call(ratio)["success"], true);
  const auto lines = capture_.out_lines();
  EXPECT_TRUE(
      in_order(lines, {"Starting Ratio Analysis extraction for client_id: c1, firm_id: f1", "Company: Acme & Sons",
                       "Sending Ratio Analysis request to Tally", "Received Ratio Analysis response from Tally",
                       "XML Response length: 163", "Processing Ratio Analysis XML response of length: 163",
                       "Extracted 2 ratios from Ratio Analysis", "Processed Ratio Analysis data successfully",
                       "Deleted existing Ratio Analysis record (if any)", "Ratio Analysis saved to SQLite successfully",
                       "Starting ClickHouse sync for Ratio Analysis data", "ClickHouse upload successful: 1 records"}));
  // Statistics print a short answer whole and bill lists print a sample; ratio analysis does
  // neither. The prefix "XML:" has its colon right after the letters, so the line "XML Response
  // length:" does not match it.
  EXPECT_THAT(lines, testing::Not(testing::Contains(testing::StartsWith("XML:"))));
  EXPECT_THAT(lines, testing::Not(testing::Contains(testing::StartsWith("XML Sample:"))));
}

TEST_F(ReportExtraction, TrialBalancePeriodLabelsComeFromTheRequest) {
  tally_answers(answer(kTrialBalanceAnswer));
  // The start is given as day-month-year, so 01-04-2024 must become 20240401. The end is sent
  // empty, which is not the same as leaving it out: it stays empty and does not take the default
  // 20240401.
  const auto outcome = environment_.call("extract_trial_balance", Json{{"request",
                                                                        {{"client_id", "c1"},
                                                                         {"firm_id", "f1"},
                                                                         {"company_name", "A"},
                                                                         {"from_date", "01-04-2024"},
                                                                         {"to_date", ""}}}});
  const Json data = Json::parse(outcome.text)["data"];
  EXPECT_EQ(data["from_date"], "20240401");
  EXPECT_EQ(data["to_date"], "");
  // The expected line ends in a blank, because the empty end date is printed after "to ".
  EXPECT_THAT(capture_.out_lines(), testing::Contains("Date range: 20240401 to "));
}

// No scripted Tally is set up, because these calls must end while their arguments are read. The
// texts name the argument, the command and what was wrong.
TEST_F(ReportExtraction, RequestRecordsAreReadBeforeTallyIsAsked) {
  EXPECT_EQ(environment_.call("extract_profit_loss", Json{{"request", {{"client_id", "c"}, {"firm_id", "f"}}}}),
            test::rejects("invalid args `request` for command `extract_profit_loss`: missing field `company_name`"));
  // In list form the record needs all five entries, although the object form may leave out the two
  // dates, as request_args does.
  EXPECT_EQ(environment_.call("extract_trial_balance", Json{{"request", {"c", "Acme", "f"}}}),
            test::rejects("invalid args `request` for command `extract_trial_balance`: invalid length 3, expected "
                          "struct TrialBalanceRequest with 5 elements"));
  // The second entry is the company name; null is refused there and not taken as an empty name.
  EXPECT_EQ(environment_.call("extract_balance_sheet", Json{{"request", {"c", nullptr, "f"}}}),
            test::rejects("invalid args `request` for command `extract_balance_sheet`: invalid type: null, expected a "
                          "string"));
}

TEST_F(ReportExtraction, FailuresAnswerAsThePageExpects) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.command);
    // Calls the environment directly and parses the text, since these failures come as ordinary
    // answers with success false.
    const auto response = [&] { return Json::parse(environment_.call(c.command, request_args(c)).text); };

    // Tally down.
    environment_.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(test::closed_port()));
    EXPECT_EQ(response(),
              (Json{{"success", false},
                    {"message", "Tally is not running or not responding. Please start Tally and try again."},
                    {"data", nullptr},
                    {"error", "Tally is not running"}}));

    // The report request fails: the answer's body is cut short every time.
    standins::PeerResponse cut = answer(c.answer);
    // The scripted Tally repeats its last answer, so the retries meet the same cut body and the
    // request fails for good. The error text itself is not fixed here, only that the message ends
    // with it.
    cut.cut_body = 4;
    tally_answers(cut);
    Json fetched = response();
    EXPECT_EQ(fetched["success"], false);
    EXPECT_EQ(fetched["data"], nullptr);
    EXPECT_EQ(fetched["message"], "Failed to fetch " + c.label + " from Tally: " + fetched["error"].get<std::string>());

    // Nothing to parse.
    tally_answers(answer(" \n "));
    EXPECT_EQ(response(), (Json{{"success", false},
                                {"message", "Failed to process " + c.label + ": Empty response from Tally"},
                                {"data", nullptr},
                                {"error", "Empty response from Tally"}}));
    // Holds for the whole loop: none of these failures gets as far as the store, so the database
    // file is not even created.
    EXPECT_FALSE(std::filesystem::exists(environment_.database_file()));
  }
}

TEST_F(ReportExtraction, ATableThatCannotBeCreatedRejectsTheCall) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.command);
    tally_answers(answer(c.answer));
    // The database has to exist before database() can open it, as that call does not create the
    // file.
    environment_.call("init_sqlite_database");
    {
      auto db = database();
      db.exec("CREATE TABLE holder (x)");
      // SQLite keeps tables and indexes in one space of names, so an index with the table's name
      // makes its creation fail. Such a failure rejects the call, unlike the failed saves of the
      // next test.
      db.exec("CREATE INDEX " + c.table + " ON holder (x)");
    }
    EXPECT_EQ(environment_.call(c.command, request_args(c)),
              test::rejects("Failed to create " + c.table + " table: there is already an index named " + c.table));
    auto db = database();
    // Dropping the table drops its index too, so the next round can create a holder of its own.
    db.exec("DROP TABLE holder");
  }
}

// A save that fails keeps the earlier report of the client and firm, and
// answers with the new data object.
TEST_F(ReportExtraction, AFailedSaveKeepsTheEarlierRow) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.command);
    tally_answers(answer(c.answer));
    const Json first = call(c);
    const auto earlier = stored_data(c.table);
    ASSERT_EQ(earlier.size(), 1u);

    // Installs a trigger that makes the next INSERT or DELETE on the table fail with "disk is
    // full". It has one fixed name, so an earlier one is dropped first. A BEFORE INSERT trigger
    // also fires for an upsert that would end as an update, so it covers both ways of saving.
    const auto fail_on = [&](std::string_view event) {
      auto db = database();
      db.exec("DROP TRIGGER IF EXISTS refuse");
      db.exec(fmt::format("CREATE TRIGGER refuse BEFORE {} ON {} BEGIN SELECT RAISE(ABORT, 'disk is full'); END", event,
                          c.table));
    };
    fail_on("INSERT");
    const Json refused = call(c);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["message"], c.save_message + "disk is full");
    EXPECT_EQ(refused["error"], "disk is full");
    EXPECT_EQ(refused["data"]["client_id"], "c1");
    // Where the earlier row is deleted before the insert, it can still be here only if the delete
    // was undone together with the failed insert.
    EXPECT_EQ(stored_data(c.table), earlier);

    // Commands that upsert have no delete step that could fail. For the others the DELETE trigger
    // takes the place of the INSERT one, and the message is the same for all of them, not their
    // own save_message.
    if (!c.upsert) {
      fail_on("DELETE");
      const Json kept = call(c);
      EXPECT_EQ(kept["message"], "Failed to delete existing record: disk is full");
      EXPECT_EQ(stored_data(c.table), earlier);
    }
    auto db = database();
    db.exec("DROP TRIGGER refuse");
  }
}

}  // namespace
}  // namespace morvane::reports
