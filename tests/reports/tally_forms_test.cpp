// The extractions, called as the pages call them, against the Tally stand-in
// answering in Tally's own forms: "(-)" before a negative figure, Indian digit
// grouping, a unit after a figure, names with "&" escaped. Small books whose
// capital is in debit (drawings above it) and whose year ends in a loss.

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_call.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::reports {
namespace {

using core::Json;
using standins::Object;
using standins::Value;

// The books are filed under this name and extract() sends it as `company_name`, so the two have to
// stay the same.
const std::string kCompany = "Lakshmi Stores";

// The part shared by groups, ledgers, voucher types and units; callers chain further fields onto
// the result. An empty parent is what the top-level groups below pass.
Object named(const std::string& name, const std::string& parent) {
  Object object;
  object.set("Name", Value::text(name)).set("Parent", Value::text(parent));
  return object;
}

// One side of a voucher, debit negative. The entries of a voucher have to add up to zero, as in
// -3,000 to Cash against 3,000 to Sales & Services, or the balance sheet the tests expect would no
// longer balance.
Object entry(const std::string& ledger, double amount) {
  return Object{}.set("LedgerName", Value::text(ledger)).set("Amount", Value::amount(amount));
}

// A new bill of `amount` (debit negative), due `days` after its voucher.
Object new_bill(const std::string& name, double amount, double days) {
  // The amount repeats that of the ledger entry the bill hangs on, sign included. A voucher of 10
  // April with 30 days falls due on 10 May.
  return Object{}
      .set("Name", Value::text(name))
      .set("BillType", Value::text("New Ref"))
      .set("Amount", Value::amount(amount))
      .set("BillCreditPeriod", Value::number(days));
}

class TallyForms : public ::testing::Test {
 protected:
  TallyForms() {
    add_books();
    environment_.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_.port()));
  }

  // Rupees, debit negative: the owner brought 1,000 and drew 2,500; sales of
  // 1,53,000 (1,50,000 of it on credit to Shah & Sons) against purchases of
  // 2,00,000 on credit from Patel & Co, a loss of 47,000.
  void add_books() {
    tally_.add_company({.name = kCompany});
    // Name, parent and revenue flag, with parents ahead of their children. The flag sets sales and
    // purchases apart: they reach the balance sheet only through the year's result, 153,000 -
    // 200,000 = -47,000.
    for (const auto& [group, parent, revenue] :
         std::vector<std::tuple<std::string, std::string, bool>>{{"Capital Account", "", false},
                                                                 {"Current Assets", "", false},
                                                                 {"Cash-in-Hand", "Current Assets", false},
                                                                 {"Sundry Debtors", "Current Assets", false},
                                                                 {"Current Liabilities", "", false},
                                                                 {"Sundry Creditors", "Current Liabilities", false},
                                                                 {"Sales Accounts", "", true},
                                                                 {"Purchase Accounts", "", true}}) {
      tally_.add_object(kCompany, "Group",
                        named(group, parent)
                            .set("IsRevenue", Value::logical(revenue))
                            .set("AffectsGrossProfit", Value::logical(revenue)));
    }
    // The openings cancel out, Owner 1,000 against Cash -1,000. Changing one alone would bring in
    // a difference in opening balances, which the balance sheet test expects to be absent.
    for (const auto& [ledger, parent, opening] :
         std::vector<std::tuple<std::string, std::string, double>>{{"Owner", "Capital Account", 1000},
                                                                   {"Drawings", "Capital Account", 0},
                                                                   {"Cash", "Cash-in-Hand", -1000},
                                                                   {"Shah & Sons", "Sundry Debtors", 0},
                                                                   {"Patel & Co", "Sundry Creditors", 0},
                                                                   {"Sales & Services", "Sales Accounts", 0},
                                                                   {"Purchases", "Purchase Accounts", 0}}) {
      tally_.add_object(kCompany, "Ledger", named(ledger, parent).set("OpeningBalance", Value::amount(opening)));
    }
    for (const auto* type : {"Sales", "Purchase", "Payment"}) {
      // A voucher type is its own parent here.
      tally_.add_object(kCompany, "VoucherType", named(type, type));
    }
    // The entries are taken by value, so each can be moved into the voucher; each is added under
    // the same key, which makes them a list.
    const auto voucher = [&](const std::string& type, const std::string& date, std::vector<Object> entries) {
      Object object;
      object.set("VoucherTypeName", Value::text(type)).set("Date", Value::date(date));
      for (auto& line : entries) object.add("AllLedgerEntries", std::move(line));
      tally_.add_object(kCompany, "Voucher", std::move(object));
    };
    // With the credit sale that follows, this makes the 1,53,000 of sales. Cash goes from 1,000 to
    // 4,000 and, after the drawings, ends at 1,500.
    voucher("Sales", "2024-04-05", {entry("Cash", -3000), entry("Sales & Services", 3000)});
    voucher("Sales", "2024-04-10",
            {entry("Shah & Sons", -150000).add("BillAllocations", new_bill("INV/1", -150000, 30)),
             entry("Sales & Services", 150000)});
    // Due 15 days after 20 May, on 4 June, which is before the last voucher of 15 June; that makes
    // the bill overdue.
    voucher(
        "Purchase", "2024-05-20",
        {entry("Purchases", -200000), entry("Patel & Co", 200000).add("BillAllocations", new_bill("P/1", 200000, 15))});
    // The latest voucher in the books. The overdue days and the turnover ratio expected below are
    // counted up to its date, so a later voucher would change both.
    voucher("Payment", "2024-06-15", {entry("Drawings", -2500), entry("Cash", 2500)});
    // More units than a thousand: Tally groups the count.
    for (int i = 0; i < 1234; ++i) tally_.add_object(kCompany, "Unit", named("Unit " + std::to_string(i), ""));
  }

  // The data object of a successful extraction.
  Json extract(const std::string& command, Json fields = Json::object()) {
    // Merged over the caller's fields, so these three keys win if a test passes them too.
    fields.update(Json{{"client_id", "c1"}, {"firm_id", "f1"}, {"company_name", kCompany}});
    const auto outcome = environment_.call(command, Json{{"request", fields}});
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a failed call an empty object stands in for the response, so the error text is not
    // parsed as JSON.
    EXPECT_TRUE(outcome.resolved) << outcome.text;
    const Json response = outcome.resolved ? Json::parse(outcome.text) : Json::object();
    EXPECT_EQ(response.value("success", false), true) << outcome.text;
    return response.value("data", Json::object());
  }

  core::out::Capture capture_;
  // Declared before the environment, so it is destroyed after it and the address given to the
  // commands stays served for as long as they can be called.
  standins::TallyStandin tally_;
  test::CommandEnvironment environment_;
};

// Returns a copy of the first item with exactly this name. When there is none, the failure is
// recorded and an empty object comes back, on which a caller's at() throws and ends the test.
Json item_named(const Json& items, const std::string& name) {
  for (const auto& item : items) {
    if (item.at("name") == name) return item;
  }
  ADD_FAILURE() << "no item " << name << " in " << items;
  return Json::object();
}

// Both sides come to 151,500: debtors 150,000 and cash 1,500 against capital -1,500, creditors
// 200,000 and the loss of -47,000.
TEST_F(TallyForms, ABalanceSheetWithCapitalInDebitAndALossBalances) {
  const Json sheet = extract("extract_balance_sheet");
  EXPECT_EQ(sheet["summary"], (Json{{"difference", 0.0},
                                    {"is_balanced", true},
                                    {"total_assets", 151500.0},
                                    {"total_liabilities_equity", 151500.0}}));
  const Json& liabilities = sheet["liabilities_equity"];
  // The opening 1,000 less drawings of 2,500. The debit balance stays on the liabilities side as a
  // negative credit.
  EXPECT_EQ(item_named(liabilities, "Capital Account").at("credit"), -1500.0);
  // Listed beside its group, whose -1,500 already contains it, so adding up the whole list would
  // count it twice.
  EXPECT_EQ(item_named(liabilities, "Drawings").at("credit"), -2500.0);
  EXPECT_EQ(item_named(liabilities, "Current Liabilities").at("credit"), 200000.0);
  // The loss, too, is a negative credit and not a debit. The entire item is compared because this
  // row is a group that names itself as its parent.
  EXPECT_EQ(item_named(liabilities, "Profit & Loss A/c"), (Json{{"credit", -47000.0},
                                                                {"debit", 0.0},
                                                                {"is_group", true},
                                                                {"is_ledger", false},
                                                                {"name", "Profit & Loss A/c"},
                                                                {"parent", "Profit & Loss A/c"}}));
  EXPECT_EQ(item_named(sheet["assets"], "Current Assets").at("debit"), 151500.0);
  for (const auto& side : {sheet["assets"], liabilities}) {
    for (const auto& item : side) EXPECT_NE(item.at("name"), "Difference in Opening Balance");
  }
  // Checked before the next extraction, so it speaks for the balance sheet alone.
  EXPECT_THAT(capture_.error_lines(), testing::IsEmpty());

  const Json profit_loss = extract("extract_profit_loss");
  EXPECT_EQ(item_named(profit_loss["income"], "Sales & Services").at("credit"), 153000.0);
  // The net figure carries no sign: a loss of 47,000 is 47000.0, and only `is_profit` tells it
  // from a profit.
  EXPECT_EQ(profit_loss["summary"], (Json{{"is_profit", false},
                                          {"net_profit_loss", 47000.0},
                                          {"total_expenses", 200000.0},
                                          {"total_income", 153000.0}}));
}

TEST_F(TallyForms, RegistersTotalTheYearAndTheCashFlowItsMonths) {
  // The registers' closings run on: the total is the year's sales or purchases.
  const Json sales = extract("extract_report_data", {{"report_type", "Sales Register"}});
  EXPECT_EQ(
      sales["summary"],
      (Json{{"period_count", 12}, {"total_inflow", 153000.0}, {"total_net_flow", 153000.0}, {"total_outflow", 0.0}}));
  // Written in lower case, unlike the sales register above, so the report type is also matched
  // without regard to case.
  const Json purchases = extract("extract_report_data", {{"report_type", "purchase register"}});
  EXPECT_EQ(
      purchases["summary"],
      (Json{{"period_count", 12}, {"total_inflow", 0.0}, {"total_net_flow", -200000.0}, {"total_outflow", 200000.0}}));
  // Periods start in April, so index 1 is May, the month of the only purchase.
  EXPECT_EQ(purchases["periods"][1],
            (Json{{"inflow", 0.0}, {"net_flow", -200000.0}, {"outflow", 200000.0}, {"period", "May"}}));
  // March has no purchase but still shows the running closing. Adding up the closings from May to
  // March would give eleven times 200,000.
  EXPECT_EQ(purchases["periods"][11]["net_flow"], -200000.0);

  // The cash flow's closing is each month's own: they add up to the change in cash.
  const Json cash = extract("extract_report_data", {{"report_type", "Cash Flow"}});
  // 3,000 received in April less 2,500 paid in June.
  EXPECT_EQ(
      cash["summary"],
      (Json{{"period_count", 12}, {"total_inflow", 3000.0}, {"total_net_flow", 500.0}, {"total_outflow", 2500.0}}));
  EXPECT_EQ(cash["periods"][2],
            (Json{{"inflow", 0.0}, {"net_flow", -2500.0}, {"outflow", 2500.0}, {"period", "June"}}));
}

TEST_F(TallyForms, BillsKeepTheirPartiesNamesAndSigns) {
  // Overdue days run from the due date to the last voucher: 10 May to 15 June is 36. The amount
  // keeps the debit's minus sign, also in the totals.
  const Json receivable = extract("extract_bills", {{"bill_type", "Bills Receivable"}});
  EXPECT_EQ(receivable["bills"], Json::array({Json{{"amount", -150000.0},
                                                   {"date", "10-Apr-2024"},
                                                   {"due_date", "10-May-2024"},
                                                   {"overdue_days", 36},
                                                   {"party", "Shah & Sons"},
                                                   {"reference", "INV/1"}}}));
  EXPECT_EQ(receivable["summary"],
            (Json{{"bills_count", 1},
                  {"parties", Json::array({Json{{"amount", -150000.0}, {"bill_count", 1}, {"party", "Shah & Sons"}}})},
                  {"total_amount", -150000.0}}));
  const Json payable = extract("extract_bills", {{"bill_type", "Overdue Payables"}});
  // ASSERT, so that an empty list ends the test before its first element is read.
  ASSERT_EQ(payable["bills"].size(), 1u);
  EXPECT_EQ(payable["bills"][0]["party"], "Patel & Co");
  // A payable is a credit and so stays positive, the opposite of the receivable above.
  EXPECT_EQ(payable["bills"][0]["amount"], 200000.0);
}

TEST_F(TallyForms, CountsAndRatiosReadAsTallyWritesThem) {
  const Json statistics = extract("extract_tally_statistics");
  // The count arrives grouped, as 1,234, and has to be read whole and not cut at the comma.
  EXPECT_EQ(statistics["account_types"]["Units"], (Json{{"STATCANCELLED", 0}, {"STATDIRECT", 1234}}));
  EXPECT_EQ(statistics["voucher_totals"], (Json{{"total_cancelled", 0}, {"total_direct", 4}}));

  // A copy of the inner list, not a reference: the object returned by extract() is gone at the end
  // of this statement.
  const Json ratios = extract("extract_ratio_analysis")["ratios"]["all"];
  // A loss: Tally's "(-)" before the percentage.
  const Json profit = item_named(ratios, "Nett Profit %");
  // 47,000 of loss on 153,000 of sales is 30.72 %. The text stays as it came, while the number
  // turns the "(-)" into a minus sign and drops the unit.
  EXPECT_EQ(profit["value"], "(-)30.72 %");
  EXPECT_EQ(profit["numeric_value"], -30.72);
  // 76 days from 1 April to the last voucher, 1,50,000 owed on 1,53,000 of sales.
  const Json days = item_named(ratios, "Recv. Turnover in days");
  EXPECT_EQ(days["value"], "74.51 days");
  EXPECT_EQ(days["numeric_value"], 74.51);
}

}  // namespace
}  // namespace morvane::reports
