// The program's parsers read the Tally stand-in's statements, registers,
// bill lists, statistics and ratio analysis of the demo company to figures
// that agree with its books.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "parser_cases.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/bills.hpp"
#include "reports/profit_loss.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/report_by_name.hpp"
#include "reports/statistics.hpp"
#include "reports/trial_balance.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::reports {
namespace {

using namespace std::chrono_literals;
using core::Json;

class StandinReports : public ::testing::Test {
 protected:
  StandinReports() { standins::add_demo_company(tally, 1); }

  std::string answer(std::string xml) {
    // The body is converted to UTF-16LE to match the charset named in the header; change one and
    // the other must follow. The run call blocks until the request has finished, so callers can
    // pass the returned body straight to a parser.
    core::http::Request request{.method = "POST",
                                .url = tally.url(),
                                .headers = {{"Content-Type", "text/xml;charset=utf-16"}},
                                .body = core::utf8_to_utf16le(xml)};
    return runtime.run(core::http::request(std::move(request), 10s)).body;
  }

  // The change over the year of the ledgers under `groups`, debit negative.
  double movement(std::initializer_list<std::string_view> groups) const {
    double sum = 0;
    for (const auto& ledger : tally.objects(company, "Ledger")) {
      const std::string parent = ledger.methods.at("Parent").str;
      // The match is on the ledger's immediate parent by exact name, so a ledger in a sub-group of
      // a listed group is not added; callers must name the sub-group itself.
      if (std::find(groups.begin(), groups.end(), parent) == groups.end()) continue;
      // Closing less opening leaves the year's change alone: a debit ledger going from -100 to
      // -250 adds -150.
      sum += ledger.methods.at("ClosingBalance").num - ledger.methods.at("OpeningBalance").num;
    }
    return sum;
  }

  core::Runtime runtime{2};
  standins::TallyStandin tally;
  const std::string company{standins::kDemoCompany};
};

TEST_F(StandinReports, StatementsParseToFiguresThatAgree) {
  // The trial balance: debits equal credits; each group's signed balance, credit positive.
  const auto accounts =
      as_json(trial_balance::parse_trial_balance_xml(answer(trial_balance::build_request(company)))).at("accounts");
  double debits = 0, credits = 0;
  // Signed balances by account name, the reference for both statements below: a debit of 500 with
  // no credit is kept as -500.
  std::map<std::string, double> balance;
  for (const auto& account : accounts) {
    debits += account.at("debit").get<double>();
    credits += account.at("credit").get<double>();
    balance[account.at("account_name").get<std::string>()] =
        account.at("credit").get<double>() - account.at("debit").get<double>();
  }
  // Without this, an empty trial balance would pass the next check as 0 against 0.
  EXPECT_GT(debits, 0);
  // Half a paisa absorbs the floating-point drift of the sums while still catching a difference of
  // one paisa.
  EXPECT_NEAR(debits, credits, 0.005);

  // The profit and loss: each group as the trial balance has it.
  const auto profit_loss = as_json(profit_loss::parse_profit_loss_xml(answer(profit_loss::build_request(company))));
  for (const char* side : {"income", "expenses"}) {
    for (const auto& item : profit_loss.at(side)) {
      // Only groups are compared, because balance.at throws on a name the trial balance does not
      // list.
      if (!item.at("is_group").get<bool>()) continue;
      EXPECT_NEAR(item.at("credit").get<double>() - item.at("debit").get<double>(),
                  balance.at(item.at("name").get<std::string>()), 0.005);
    }
  }
  const auto& summary = profit_loss.at("summary");
  // The figure is taken as a size and is_profit as its sign, so a loss of 200 becomes -200.
  const double profit = (summary.at("is_profit").get<bool>() ? 1 : -1) * summary.at("net_profit_loss").get<double>();

  // The balance sheet: balanced without an adjustment, its groups as the
  // trial balance has them (an asset's debit, a liability's credit) and its
  // profit as the profit and loss has it.
  const auto sheet = as_json(balance_sheet::parse_balance_sheet_xml(answer(balance_sheet::build_request(company))));
  EXPECT_TRUE(sheet.at("summary").at("is_balanced").get<bool>()) << sheet.at("summary").dump();
  bool profit_seen = false;
  for (const auto& item : sheet.at("assets")) {
    if (item.at("is_group").get<bool>()) {
      const auto name = item.at("name").get<std::string>();
      // An asset's debit of 900 stands in balance as -900, hence the minus sign.
      EXPECT_NEAR(item.at("debit").get<double>(), -balance.at(name), 0.005) << name;
    }
  }
  for (const auto& item : sheet.at("liabilities_equity")) {
    if (!item.at("is_group").get<bool>()) continue;
    const auto name = item.at("name").get<std::string>();
    const double credit = item.at("credit").get<double>();
    // This line is checked against the signed profit worked out above instead of the trial
    // balance, tying the two statements together.
    if (name == "Profit & Loss A/c") {
      profit_seen = true;
      EXPECT_NEAR(credit, profit, 0.005);
    } else {
      EXPECT_NEAR(credit, balance.at(name), 0.005) << name;
    }
  }
  // The loop alone would pass if the sheet had no profit line at all.
  EXPECT_TRUE(profit_seen);
}

TEST_F(StandinReports, RegistersAndBillsAgreeWithTheBooks) {
  core::out::Capture capture;
  const auto by_name = [&](std::string_view name) {
    return as_json(report_by_name::parse_cash_flow_xml(answer(report_by_name::build_request(name, company))));
  };
  // Registers and the cash flow share one request builder and differ in the parser, so a register
  // must go through this helper and not by_name.
  const auto register_named = [&](std::string_view name) {
    return as_json(report_by_name::parse_register_xml(answer(report_by_name::build_request(name, company))));
  };
  // The registers: twelve months from April, the closing running on to the
  // year's sales or purchases, which is the register's total.
  const Json sales = register_named("Sales Register");
  // An assertion that ends the test, so that the reads of periods 0 and 11 below do not run past a
  // shorter list.
  ASSERT_EQ(sales.at("periods").size(), 12u);
  EXPECT_EQ(sales.at("periods")[0].at("period"), "April");
  EXPECT_EQ(sales.at("periods")[11].at("period"), "March");
  const double sold = movement({"Sales Accounts"});
  EXPECT_GT(sold, 0);
  EXPECT_NEAR(sales.at("summary").at("total_inflow").get<double>(), sold, 0.005);
  // Here net_flow holds the running closing and not the month's own movement. With 100 in April
  // and 250 by May, the total so far is 250, not 350, so March already equals the year.
  EXPECT_NEAR(sales.at("periods")[11].at("net_flow").get<double>(), sold, 0.005);
  EXPECT_NEAR(sales.at("summary").at("total_net_flow").get<double>(), sold, 0.005);
  // The name is given in lower case on purpose of coverage: it must still reach the purchase
  // register.
  const Json purchases = register_named("purchase register");
  const double bought = movement({"Purchase Accounts"});
  EXPECT_LT(bought, 0);
  // Purchases are debits. If bought is -800, the outflow is the positive 800 while both net
  // figures keep -800.
  EXPECT_NEAR(purchases.at("summary").at("total_outflow").get<double>(), -bought, 0.005);
  EXPECT_NEAR(purchases.at("periods")[11].at("net_flow").get<double>(), bought, 0.005);
  EXPECT_NEAR(purchases.at("summary").at("total_net_flow").get<double>(), bought, 0.005);
  // The cash flow: the months' net flows add up to the change in cash and bank.
  const Json cash = by_name("Cash Flow");
  EXPECT_EQ(cash.at("summary").at("period_count"), 12);
  // Money coming in is a debit, so the movement is negated: a cash ledger going from -100 to -160
  // moves by -60, a net flow of 60. The overdraft group is included because drawing on it is also
  // a change in bank money.
  EXPECT_NEAR(cash.at("summary").at("total_net_flow").get<double>(),
              -movement({"Cash-in-Hand", "Bank Accounts", "Bank OD A/c"}), 0.005);
  EXPECT_GT(cash.at("summary").at("total_inflow").get<double>(), 0);
  EXPECT_GT(cash.at("summary").at("total_outflow").get<double>(), 0);

  // The bill lists: what the parties' ledgers moved by is still open in their
  // bills; some are overdue on the last voucher's date, some not yet due.
  const auto bill_list = [&](std::string_view type) {
    return as_json(bills::bills_keys(bills::parse_bills_xml(answer(bills::build_request(type, company)))));
  };
  for (const auto& [all_type, overdue_type, group] :
       {std::tuple{"Bills Receivable", "Overdue Receivables", "Sundry Debtors"},
        std::tuple{"Bills Payable", "Overdue Payables", "Sundry Creditors"}}) {
    SCOPED_TRACE(all_type);
    const Json all = bill_list(all_type);
    // The total keeps the ledgers' sign, so nothing is negated: a rise in what debtors owe is
    // negative, a rise in what is owed to creditors positive.
    EXPECT_NEAR(all.at("summary").at("total_amount").get<double>(), movement({group}), 0.005);
    std::set<std::string> overdue_in_all;
    for (const auto& bill : all.at("bills")) {
      // In the full list the mere presence of overdue_days marks a bill as overdue; one not yet
      // due lacks the key.
      if (bill.contains("overdue_days")) overdue_in_all.insert(bill.at("reference").get<std::string>());
    }
    const Json overdue = bill_list(overdue_type);
    std::set<std::string> overdue_references;
    for (const auto& bill : overdue.at("bills")) {
      EXPECT_GT(bill.at("overdue_days").get<std::int64_t>(), 0);
      overdue_references.insert(bill.at("reference").get<std::string>());
    }
    EXPECT_FALSE(overdue_references.empty());
    // Together with the check for a non-empty set, this shows that both overdue and not yet due
    // bills exist, so the equality below cannot hold trivially.
    EXPECT_LT(overdue_references.size(), all.at("bills").size());
    EXPECT_EQ(overdue_references, overdue_in_all);
  }
}

TEST_F(StandinReports, StatisticsAndRatiosAgreeWithTheBooks) {
  core::out::Capture capture;
  // Taken before the cancellation, which changes neither a voucher's type nor the number of
  // vouchers, so these still serve for the expected counts.
  const auto vouchers = tally.objects(company, "Voucher");
  // A cancelled voucher is counted with its type and shown apart.
  tally.alter_object(company, vouchers.front().guid,
                     [](standins::Object& voucher) { voucher.set("IsCancelled", standins::Value::logical(true)); });

  const auto statistics = as_json(statistics::parse_statistics_xml(answer(statistics::build_request(""))));
  std::map<std::string, std::int64_t> by_type;
  // Types start at zero because the report must list those without vouchers too; the at() on the
  // next line throws if a voucher names an unknown type.
  for (const auto& type : tally.objects(company, "VoucherType")) by_type[type.methods.at("Name").str] = 0;
  for (const auto& voucher : vouchers) ++by_type.at(voucher.methods.at("VoucherTypeName").str);
  ASSERT_EQ(statistics.at("voucher_types").size(), by_type.size());
  for (const auto& [type, count] : by_type) EXPECT_EQ(statistics["voucher_types"][type]["STATDIRECT"], count) << type;
  // The direct total includes the cancelled voucher: 50 vouchers with one cancelled give 50 and 1,
  // not 49 and 1.
  EXPECT_EQ(statistics.at("voucher_totals"), (Json{{"total_direct", vouchers.size()}, {"total_cancelled", 1}}));
  for (const auto& [name, type] : {std::pair{"Groups", "Group"}, std::pair{"Ledgers", "Ledger"},
                                   std::pair{"Stock Items", "StockItem"}, std::pair{"Cost Centres", "CostCentre"}}) {
    EXPECT_EQ(statistics["account_types"][name]["STATDIRECT"], tally.objects(company, type).size()) << name;
  }

  // The ratios as the statements show their figures, each to the paisa or
  // the hundredth it is written in.
  std::map<std::string, double> balance;  // credit positive
  const auto accounts =
      as_json(trial_balance::parse_trial_balance_xml(answer(trial_balance::build_request(company)))).at("accounts");
  for (const auto& account : accounts) {
    balance[account.at("account_name").get<std::string>()] =
        account.at("credit").get<double>() - account.at("debit").get<double>();
  }
  const auto summary =
      as_json(profit_loss::parse_profit_loss_xml(answer(profit_loss::build_request(company)))).at("summary");
  const double profit = (summary.at("is_profit").get<bool>() ? 1 : -1) * summary.at("net_profit_loss").get<double>();
  std::map<std::string, double> sub_groups;
  const auto assets_side =
      as_json(balance_sheet::parse_balance_sheet_xml(answer(balance_sheet::build_request(company)))).at("assets");
  for (const auto& item : assets_side) {
    // Sundry Debtors and Cash-in-Hand are groups in the books, yet their lines on the sheet carry
    // is_ledger, so they are collected here and not found through balance.
    if (item.at("is_ledger").get<bool>())
      sub_groups[item.at("name").get<std::string>()] = item.at("debit").get<double>();
  }
  const auto ratios =
      as_json(ratio_analysis::parse_ratio_analysis_xml(answer(ratio_analysis::build_request(company)))).at("ratios");
  std::map<std::string, Json> by_name;
  for (const auto& ratio : ratios.at("all")) by_name[ratio.at("name").get<std::string>()] = ratio;
  const auto value = [&](const std::string& name) { return by_name.at(name).at("numeric_value").get<double>(); };

  const double assets = -balance.at("Current Assets"), liabilities = balance.at("Current Liabilities");
  // The year's profit is added to capital to get equity: 1000 of capital and 200 of profit make
  // 1200, the divisor of two ratios below.
  const double sales = balance.at("Sales Accounts"), equity = balance.at("Capital Account") + profit;
  // These two keep the checks below meaningful: the profit and the working capital are positive,
  // so the latter is a debit and is never a zero divisor.
  ASSERT_GT(profit, 0);
  ASSERT_GT(assets, liabilities);
  EXPECT_NEAR(value("Working Capital"), assets - liabilities, 0.005);
  EXPECT_TRUE(by_name.at("Working Capital").at("is_debit").get<bool>());
  EXPECT_NEAR(value("Sales Accounts"), sales, 0.005);
  EXPECT_NEAR(value("Nett Profit"), profit, 0.005);
  EXPECT_NEAR(value("Sundry Debtors"), sub_groups.at("Sundry Debtors"), 0.005);
  EXPECT_NEAR(value("Cash-in-Hand"), sub_groups.at("Cash-in-Hand"), 0.005);
  // Rounding to two decimals can move a figure by 0.005, as when 1.675 is written 1.68; the extra
  // 0.0001 leaves room for floating-point error.
  EXPECT_NEAR(value("Current Ratio"), assets / liabilities, 0.0051);
  EXPECT_NEAR(value("Debt/Equity Ratio"), balance.at("Loans (Liability)") / equity, 0.0051);
  EXPECT_NEAR(value("Nett Profit %"), 100 * profit / sales, 0.0051);
  EXPECT_NEAR(value("Return on Investment %"), 100 * profit / equity, 0.0051);
  EXPECT_NEAR(value("Wkg. Capital Turnover"), sales / (assets - liabilities), 0.0051);
  // The demo keeps no stock ledger: a turnover over no stock cannot be worked out.
  EXPECT_EQ(by_name.at("Inventory Turnover").at("value"), "");
  for (const char* category :
       {"Liquidity Ratios", "Solvency Ratios", "Profitability Ratios", "Efficiency Ratios", "Other Ratios"}) {
    // A category is present only when some ratio falls into it, so this also shows that the demo
    // answer covers all five.
    EXPECT_TRUE(ratios.contains(category)) << category;
  }
}

}  // namespace
}  // namespace morvane::reports
