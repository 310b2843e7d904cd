// The full report run against the Tally stand-in's demo company and the real
// ClickHouse engine, called as the report page calls it: the twelve
// extractions in their order, each on its own, and an answer that says which
// of them succeeded.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_call.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "support/clickhouse_engine.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::reports {
namespace {

using core::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

const std::string kCompany(standins::kDemoCompany);

struct Step {
  std::string report;  // as the run's lines and answer name it
  std::string id;      // the report's ID in the request to Tally
  std::string table;
};

const std::vector<Step> kSteps = {
    {"cash flow", "Cash Flow", "tally_cash_flow"},
    {"sales register", "Sales Register", "tally_sales_register"},
    {"purchase register", "Purchase Register", "tally_purchase_register"},
    {"trial balance", "Trial Balance", "tally_trial_balance"},
    {"balance sheet", "Balance Sheet", "tally_balance_sheet"},
    {"profit and loss", "ProfitAndLoss", "tally_profit_loss"},
    {"statistics", "Statistics", "tally_statistics"},
    {"bills payable", "Bills Payable", "tally_bills_payable"},
    {"bills receivable", "Bills Receivable", "tally_bills_receivable"},
    {"overdue payables", "Overdue Payables", "tally_overdue_payables"},
    {"overdue receivables", "Overdue Receivables", "tally_overdue_receivables"},
    {"ratio analysis", "Ratio Analysis", "tally_ratio_analysis"},
};

// The lines the run itself prints about its steps.
std::vector<std::string> step_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (line.starts_with("Successfully extracted ") || line.starts_with("Warning: Failed to extract ")) {
      kept.push_back(line);
    }
  }
  return kept;
}

class ReportRun : public ::testing::Test {
 protected:
  ReportRun() {
    standins::add_demo_company(tally_, 11, 300);
    engine_.reset();
    environment_.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_.port()));
    test::set_engine_settings(environment_);
  }

  test::Outcome run(const std::string& company = kCompany) {
    return environment_.call("import_tally_report_data",
                             Json{{"request", {{"client_id", "c1"}, {"firm_id", "f1"}, {"company_name", company}}}});
  }

  // The ID of every request Tally received, in order.
  std::vector<std::string> requested_ids() const {
    std::vector<std::string> ids;
    for (const auto& text : tally_.requests()) {
      const auto start = text.find("<ID>"), end = text.find("</ID>");
      ids.push_back(start < end && end != std::string::npos ? text.substr(start + 4, end - start - 4) : "(none)");
    }
    return ids;
  }

  SQLite::Database database() {
    return SQLite::Database(environment_.database_file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  }

  // The data texts of the table's rows for c1/f1.
  std::vector<std::string> stored_data(const std::string& table) {
    auto db = database();
    SQLite::Statement select(db, "SELECT data FROM \"" + table + "\" WHERE client_id = 'c1' AND firm_id = 'f1'");
    std::vector<std::string> rows;
    while (select.executeStep()) rows.push_back(select.getColumn(0).getString());
    return rows;
  }

  // A local table that cannot be created: an index holds its name.
  void block_table(const std::string& table) {
    environment_.call("init_sqlite_database");
    auto db = database();
    db.exec("CREATE TABLE IF NOT EXISTS holder (x)");
    db.exec("CREATE INDEX " + table + " ON holder (x)");
  }

  core::out::Capture capture_;
  standins::TallyStandin tally_;
  const test::ClickHouseEngine& engine_ = test::ClickHouseEngine::shared();
  test::CommandEnvironment environment_;
};

TEST_F(ReportRun, ExtractsTheTwelveReportsInOrderAndTheReadBacksReturnThem) {
  // The caller's spelling differs from Tally's in case: Tally's name is used.
  const auto outcome = run("morvane DEMO traders pvt ltd");
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  const Json answer = Json::parse(outcome.text);
  EXPECT_EQ(answer["message"], "Tally data import completed for " + kCompany);
  EXPECT_EQ(answer["success"], true);
  EXPECT_THAT(outcome.text, StartsWith("{\"message\":\"Tally data import completed for " + kCompany +
                                       "\",\"reports\":[{\"message\":"));

  // Each extraction probes Tally before its own request.
  std::vector<std::string> expected_ids = {"Status", "MyReport"};
  std::vector<std::string> expected_lines;
  ASSERT_EQ(answer["reports"].size(), kSteps.size());
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const auto& step = kSteps[i];
    SCOPED_TRACE(step.report);
    expected_ids.insert(expected_ids.end(), {"Status", step.id});
    expected_lines.push_back("Successfully extracted " + step.report + " data for " + kCompany);
    const Json& entry = answer["reports"][i];
    EXPECT_EQ(entry["report"], step.report);
    EXPECT_EQ(entry["success"], true) << entry["message"];
    EXPECT_EQ(entry.size(), 3u);

    const auto stored = stored_data(step.table);
    ASSERT_EQ(stored.size(), 1u);
    const Json data = Json::parse(stored[0]);
    EXPECT_EQ(data["company_name"], kCompany);
    EXPECT_EQ(engine_.query("SELECT count() FROM morvane_tally.`" + step.table + "` FINAL"), "1\n");
  }
  EXPECT_THAT(requested_ids(), ElementsAreArray(expected_ids));
  EXPECT_THAT(step_lines(capture_.out_lines()), ElementsAreArray(expected_lines));

  // What the dashboard reads back is what the run stored.
  const Json ids = {{"clientId", "c1"}, {"firmId", "f1"}};
  const auto with = [&](const char* key, const std::string& value) {
    Json args = ids;
    args[key] = value;
    return args;
  };
  const std::vector<std::pair<std::string, Json>> read_backs = {
      {"get_report_data", with("reportType", "Cash Flow")},
      {"get_report_data", with("reportType", "Sales Register")},
      {"get_report_data", with("reportType", "Purchase Register")},
      {"get_trial_balance_data", ids},
      {"get_profit_loss_data", ids},
      {"get_bills_data", with("billType", "Bills Payable")},
      {"get_bills_data", with("billType", "Bills Receivable")},
      {"get_bills_data", with("billType", "Overdue Payables")},
      {"get_bills_data", with("billType", "Overdue Receivables")},
      {"get_ratio_analysis_data", ids},
  };
  const std::vector<std::string> tables = {
      "tally_cash_flow",           "tally_sales_register", "tally_purchase_register", "tally_trial_balance",
      "tally_profit_loss",         "tally_bills_payable",  "tally_bills_receivable",  "tally_overdue_payables",
      "tally_overdue_receivables", "tally_ratio_analysis"};
  for (std::size_t i = 0; i < read_backs.size(); ++i) {
    SCOPED_TRACE(tables[i]);
    const auto read = environment_.call(read_backs[i].first, read_backs[i].second);
    ASSERT_TRUE(read.resolved) << read.text;
    const Json response = Json::parse(read.text);
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(response["data"], Json::parse(stored_data(tables[i]).at(0)));
  }
}

// A step that fails, whether with an error text or with an answer whose
// success is false, prints its warning and is listed as failed; the run goes
// on and still succeeds.
TEST_F(ReportRun, FailedStepsDoNotStopTheOthers) {
  // An earlier balance sheet, then a store that refuses the next one.
  ASSERT_TRUE(environment_
                  .call("extract_balance_sheet",
                        Json{{"request", {{"client_id", "c1"}, {"firm_id", "f1"}, {"company_name", kCompany}}}})
                  .resolved);
  const auto earlier = stored_data("tally_balance_sheet");
  database().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON tally_balance_sheet BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  block_table("tally_trial_balance");

  const auto outcome = run();
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  const Json answer = Json::parse(outcome.text);
  EXPECT_EQ(answer["message"], "Tally data import completed for " + kCompany);
  EXPECT_EQ(answer["success"], true);

  const std::string not_created =
      "Failed to create tally_trial_balance table: there is already an index named tally_trial_balance";
  const std::string not_saved = "Failed to insert Balance Sheet data: disk is full";
  std::vector<std::string> expected_lines;
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const auto& step = kSteps[i];
    SCOPED_TRACE(step.report);
    const Json& entry = answer["reports"][i];
    EXPECT_EQ(entry["report"], step.report);
    if (step.report == "trial balance" || step.report == "balance sheet") {
      const std::string& message = step.report == "trial balance" ? not_created : not_saved;
      EXPECT_EQ(entry, (Json{{"message", message}, {"report", step.report}, {"success", false}}));
      expected_lines.push_back("Warning: Failed to extract " + step.report + " data: " + message);
    } else {
      EXPECT_EQ(entry["success"], true) << entry["message"];
      EXPECT_EQ(stored_data(step.table).size(), 1u);
      expected_lines.push_back("Successfully extracted " + step.report + " data for " + kCompany);
    }
  }
  EXPECT_THAT(step_lines(capture_.out_lines()), ElementsAreArray(expected_lines));
  EXPECT_EQ(stored_data("tally_balance_sheet"), earlier);
}

TEST_F(ReportRun, NoReportExtractedIsAFailure) {
  Json reports = Json::array();
  std::vector<std::string> expected_lines;
  for (const auto& step : kSteps) {
    block_table(step.table);
    const std::string message =
        "Failed to create " + step.table + " table: there is already an index named " + step.table;
    reports.push_back({{"message", message}, {"report", step.report}, {"success", false}});
    expected_lines.push_back("Warning: Failed to extract " + step.report + " data: " + message);
  }
  EXPECT_EQ(run(), test::resolves(core::write_json(Json{{"message", "No report could be extracted for " + kCompany},
                                                        {"reports", reports},
                                                        {"success", false}})));
  EXPECT_THAT(step_lines(capture_.out_lines()), ElementsAreArray(expected_lines));
}

// A company of a loss, its capital account in debit, a "&" in its name and
// no bill left to pay: what the run stores agrees with its books.
TEST_F(ReportRun, TheLossMakingCompanysReportsAgreeWithItsBooks) {
  const std::string company(standins::kLossMakingCompany);
  standins::add_loss_making_company(tally_, 11, 600);
  // The year's change of the ledgers directly under each group, and their closing; credit positive.
  std::map<std::string, double> moved, closing;
  for (const auto& ledger : tally_.objects(company, "Ledger")) {
    const auto& parent = ledger.methods.at("Parent").str;
    moved[parent] += ledger.methods.at("ClosingBalance").num - ledger.methods.at("OpeningBalance").num;
    closing[parent] += ledger.methods.at("ClosingBalance").num;
  }
  const double sales = moved["Sales Accounts"], purchases = moved["Purchase Accounts"];
  const double profit = moved["Sales Accounts"] + moved["Purchase Accounts"] + moved["Direct Expenses"] +
                        moved["Indirect Expenses"] + moved["Indirect Incomes"];
  ASSERT_LT(profit, 0) << "the books make a loss";
  ASSERT_LT(closing["Capital Account"], 0) << "the capital account is in debit";

  const auto outcome = run(company);
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  const Json answer = Json::parse(outcome.text);
  EXPECT_EQ(answer["message"], "Tally data import completed for " + company);
  for (const auto& entry : answer["reports"]) EXPECT_EQ(entry["success"], true) << entry.dump();
  const auto stored = [&](const std::string& table) {
    const auto rows = stored_data(table);
    EXPECT_EQ(rows.size(), 1u) << table;
    return rows.empty() ? Json() : Json::parse(rows.front());
  };

  // The balance sheet balances with no adjustment: the capital account and
  // the loss stand on their side, in debit.
  const Json sheet = stored("tally_balance_sheet");
  EXPECT_EQ(sheet["summary"]["is_balanced"], true) << sheet["summary"].dump();
  std::map<std::string, double> liabilities;
  for (const auto& side : {"assets", "liabilities_equity"}) {
    for (const auto& item : sheet[side]) {
      EXPECT_NE(item["name"], "Difference in Opening Balance");
      if (item["is_group"] == true && std::string(side) == "liabilities_equity") {
        liabilities[item["name"].get<std::string>()] = item["credit"].get<double>();
      }
    }
  }
  EXPECT_NEAR(liabilities["Capital Account"], closing["Capital Account"], 0.005);
  EXPECT_NEAR(liabilities["Profit & Loss A/c"], profit, 0.005);

  const Json profit_loss = stored("tally_profit_loss")["summary"];
  EXPECT_EQ(profit_loss["is_profit"], false);
  EXPECT_NEAR(profit_loss["net_profit_loss"].get<double>(), -profit, 0.005);

  // The registers' net is the year's sales and purchases.
  EXPECT_NEAR(stored("tally_sales_register")["summary"]["total_net_flow"].get<double>(), sales, 0.005);
  EXPECT_NEAR(stored("tally_purchase_register")["summary"]["total_net_flow"].get<double>(), purchases, 0.005);
  EXPECT_GT(sales, 0);
  EXPECT_LT(purchases, 0);

  // A loss is a negative margin.
  double margin = 0;
  const Json ratios = stored("tally_ratio_analysis");
  for (const auto& ratio : ratios["ratios"]["all"]) {
    if (ratio["name"] == "Nett Profit %") margin = ratio["numeric_value"].get<double>();
  }
  EXPECT_NEAR(margin, 100 * profit / sales, 0.0051);

  // Nothing left to pay is a list of no bills, read back as such; the
  // customers' open bills are what their ledgers moved by.
  for (const auto& [table, bill_type] :
       {std::pair{"tally_bills_payable", "Bills Payable"}, std::pair{"tally_overdue_payables", "Overdue Payables"}}) {
    SCOPED_TRACE(table);
    const Json none = stored(table);
    EXPECT_EQ(none["bills"], Json::array());
    EXPECT_EQ(none["summary"], (Json{{"bills_count", 0}, {"parties", Json::array()}, {"total_amount", 0}}));
    const auto read =
        environment_.call("get_bills_data", Json{{"clientId", "c1"}, {"firmId", "f1"}, {"billType", bill_type}});
    ASSERT_TRUE(read.resolved) << read.text;
    EXPECT_EQ(Json::parse(read.text)["data"], none);
  }
  const Json receivable = stored("tally_bills_receivable");
  EXPECT_FALSE(receivable["bills"].empty());
  EXPECT_NEAR(receivable["summary"]["total_amount"].get<double>(), moved["Sundry Debtors"], 0.005);

  // Its statistics count its own books, though another company is open in Tally.
  const Json statistics = stored("tally_statistics");
  EXPECT_EQ(statistics["account_types"]["Ledgers"]["STATDIRECT"], tally_.objects(company, "Ledger").size());
}

TEST_F(ReportRun, EarlyAnswersTouchNothing) {
  // Tally down: not even the database is opened.
  environment_.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(run(), test::resolves("{\"message\":\"Tally is not running or not responding. Please start Tally and "
                                  "try again.\",\"success\":false}"));
  EXPECT_THAT(capture_.out_lines(), ElementsAre("Starting Tally data import for client_id: c1, firm_id: f1",
                                                "Target company name: " + kCompany));
  EXPECT_FALSE(std::filesystem::exists(environment_.database_file()));

  // A company Tally does not have: the probe and the check only.
  environment_.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_.port()));
  const auto outcome = run("Nobody Ltd");
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  const Json answer = Json::parse(outcome.text);
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer["success"], false);
  EXPECT_THAT(answer["message"].get<std::string>(), StartsWith("Failed to save company info: "));
  EXPECT_THAT(requested_ids(), ElementsAre("Status", "MyReport"));
  EXPECT_FALSE(std::filesystem::exists(environment_.database_file()));
  EXPECT_EQ(engine_.query("SELECT count() FROM system.tables WHERE database = 'morvane_tally'"), "0\n");
}

}  // namespace
}  // namespace morvane::reports
