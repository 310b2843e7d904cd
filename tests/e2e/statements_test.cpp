// The three statement extractions against the Tally stand-in's demo books:
// what the program parses and stores agrees with itself as the books do, and
// the copy each one leaves on the real ClickHouse engine reads back the same.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "app/command_call.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "support/clickhouse_engine.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace morvane {
namespace {

using core::Json;

TEST(DemoStatements, ExtractedStatementsAgreeWithEachOther) {
  core::out::Capture quiet;
  standins::TallyStandin tally;
  standins::add_demo_company(tally, 1, 300);
  test::CommandEnvironment environment;
  environment.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally.port()));
  test::ClickHouseEngine::shared().reset();
  test::set_engine_settings(environment);
  const Json args{{"request", {{"client_id", "c1"}, {"firm_id", "f1"}, {"company_name", standins::kDemoCompany}}}};
  // The extraction's data, after checking that the dashboard's read-back of the analytics copy gives the same.
  const auto extract = [&](std::string_view command, std::string_view read_back, Json names = Json::object()) {
    const auto outcome = environment.call(command, args);
    EXPECT_TRUE(outcome.resolved) << outcome.text;
    const Json response = Json::parse(outcome.text);
    EXPECT_EQ(response["success"], true) << outcome.text;
    names["clientId"] = "c1";
    names["firmId"] = "f1";
    const auto copy = environment.call(read_back, names);
    EXPECT_EQ(Json::parse(copy.text)["data"], response["data"]) << copy.text;
    return response["data"];
  };

  const Json trial = extract("extract_trial_balance", "get_trial_balance_data");
  EXPECT_GE(trial["accounts"].size(), 10u);
  EXPECT_NEAR(trial["total_debit"].get<double>(), trial["total_credit"].get<double>(), 0.005);

  const Json profit_loss = extract("extract_profit_loss", "get_profit_loss_data");
  const Json& result = profit_loss["summary"];
  EXPECT_GT(result["total_income"].get<double>(), 0);
  EXPECT_NEAR(result["net_profit_loss"].get<double>(),
              std::fabs(result["total_income"].get<double>() - result["total_expenses"].get<double>()), 0.005);

  const Json sheet = extract("extract_balance_sheet", "get_report_data", {{"reportType", "Balance Sheet"}})["summary"];
  EXPECT_EQ(sheet["is_balanced"], true) << sheet;
  EXPECT_NEAR(sheet["total_assets"].get<double>(), sheet["total_liabilities_equity"].get<double>(), 0.005);
}

}  // namespace
}  // namespace morvane
