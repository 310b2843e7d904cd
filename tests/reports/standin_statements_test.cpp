// The program's statement parsers read the Tally stand-in's statements of the
// demo company to figures that agree with each other.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/profit_loss.hpp"
#include "reports/trial_balance.hpp"
#include "report_keys.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::reports {
namespace {

using namespace std::chrono_literals;
using core::Json;

TEST(StandinStatements, ParseToFiguresThatAgree) {
  core::Runtime runtime(2);
  standins::TallyStandin tally;
  standins::add_demo_company(tally, 1);
  const auto answer = [&](std::string xml) {
    core::http::Request request{.method = "POST",
                                .url = tally.url(),
                                .headers = {{"Content-Type", "text/xml;charset=utf-16"}},
                                .body = core::utf8_to_utf16le(xml)};
    return runtime.run(core::http::request(std::move(request), 10s)).body;
  };
  const auto company = std::string(standins::kDemoCompany);

  // The trial balance: debits equal credits; each group's signed balance, credit positive.
  const auto accounts = as_json(trial_balance::parse_trial_balance_xml(answer(trial_balance::build_request(company)))).at("accounts");
  double debits = 0, credits = 0;
  std::map<std::string, double> balance;
  for (const auto& account : accounts) {
    debits += account.at("debit").get<double>();
    credits += account.at("credit").get<double>();
    balance[account.at("account_name").get<std::string>()] =
        account.at("credit").get<double>() - account.at("debit").get<double>();
  }
  EXPECT_GT(debits, 0);
  EXPECT_NEAR(debits, credits, 0.005);

  // The profit and loss: each group as the trial balance has it.
  const auto profit_loss = as_json(profit_loss::parse_profit_loss_xml(answer(profit_loss::build_request(company))));
  for (const char* side : {"income", "expenses"}) {
    for (const auto& item : profit_loss.at(side)) {
      if (!item.at("is_group").get<bool>()) continue;
      EXPECT_NEAR(item.at("credit").get<double>() - item.at("debit").get<double>(),
                  balance.at(item.at("name").get<std::string>()), 0.005);
    }
  }
  const auto& summary = profit_loss.at("summary");
  const double profit = (summary.at("is_profit").get<bool>() ? 1 : -1) * summary.at("net_profit_loss").get<double>();

  // The balance sheet: balanced without an adjustment, its groups as the
  // trial balance has them and its profit as the profit and loss has it.
  const auto sheet = as_json(balance_sheet::parse_balance_sheet_xml(answer(balance_sheet::build_request(company))));
  EXPECT_TRUE(sheet.at("summary").at("is_balanced").get<bool>()) << sheet.at("summary").dump();
  for (const char* side : {"assets", "liabilities_equity"}) {
    for (const auto& item : sheet.at(side)) {
      if (!item.at("is_group").get<bool>()) continue;
      const auto name = item.at("name").get<std::string>();
      const double amount = item.at("debit").get<double>() + item.at("credit").get<double>();
      if (name == "Profit &amp; Loss A/c") {
        EXPECT_NEAR(amount, profit, 0.005);
      } else {
        EXPECT_NEAR(amount, std::fabs(balance.at(name)), 0.005) << name;
      }
    }
  }
}

}  // namespace
}  // namespace morvane::reports
