// The Tally stand-in's statistics and ratio analysis: Tally's line layout,
// figures worked out by hand from small books, and Tally's errors.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::standins {
namespace {

using namespace std::chrono_literals;

const std::string kStatisticsRequest =
    "<ENVELOPE>\n<HEADER>\n<VERSION>1</VERSION>\n<TALLYREQUEST>EXPORT</TALLYREQUEST>\n<TYPE>Data</TYPE>\n"
    "<ID>Statistics</ID>\n</HEADER>\n<BODY>\n<DESC>\n<STATICVARIABLES>\n"
    "<SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>\n</STATICVARIABLES>\n</DESC>\n</BODY>\n</ENVELOPE>";

std::string ratio_request(const std::string& company, const std::string& format = "XML") {
  return "<ENVELOPE>\n <HEADER>\n <VERSION>1</VERSION>\n <TALLYREQUEST>Export</TALLYREQUEST>\n <TYPE>Data</TYPE>\n"
         " <ID>Ratio Analysis</ID>\n </HEADER>\n <BODY>\n <DESC>\n <STATICVARIABLES>\n <SVCURRENTCOMPANY>" +
         company + "</SVCURRENTCOMPANY>\n <SVEXPORTFORMAT>" + format +
         "</SVEXPORTFORMAT>\n </STATICVARIABLES>\n </DESC>\n </BODY>\n</ENVELOPE>";
}

std::string line_error(const std::string& message) {
  return "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>0</STATUS></HEADER><BODY><DATA><LINEERROR>" + message +
         "</LINEERROR></DATA></BODY></ENVELOPE>";
}

class TallyAnalysesTest : public ::testing::Test {
 protected:
  std::string answer(const std::string& xml) {
    core::http::Request request{.method = "POST",
                                .url = tally_.url(),
                                .headers = {{"Content-Type", "text/xml;charset=utf-16"}},
                                .body = core::utf8_to_utf16le(xml)};
    return runtime_.run(core::http::request(std::move(request), 10s)).body;
  }

  core::Runtime runtime_{2};
  TallyStandin tally_;
};

const std::string kShop = "Corner Shop";

Object named(const std::string& name, const std::string& parent) {
  Object object;
  object.set("Name", Value::text(name)).set("Parent", Value::text(parent));
  return object;
}

// A sale, a rent payment that turns the period into a loss, and a cancelled
// receipt on the period's last day.
void add_shop(TallyStandin& tally) {
  tally.add_company({.name = kShop});
  for (const auto& [group, parent, revenue, trading] :
       std::vector<std::tuple<std::string, std::string, bool, bool>>{{"Capital Account", "", false, false},
                                                                     {"Current Assets", "", false, false},
                                                                     {"Cash-in-Hand", "Current Assets", false, false},
                                                                     {"Current Liabilities", "", false, false},
                                                                     {"Sales Accounts", "", true, true},
                                                                     {"Indirect Expenses", "", true, false}}) {
    tally.add_object(kShop, "Group",
                     named(group, parent)
                         .set("IsRevenue", Value::logical(revenue))
                         .set("AffectsGrossProfit", Value::logical(trading)));
  }
  for (const auto& [ledger, parent, opening] :
       std::vector<std::tuple<std::string, std::string, double>>{{"Owner", "Capital Account", 500},
                                                                 {"Cash", "Cash-in-Hand", -700},
                                                                 {"Creditor", "Current Liabilities", 200},
                                                                 {"Sales", "Sales Accounts", 0},
                                                                 {"Rent", "Indirect Expenses", 0}}) {
    tally.add_object(kShop, "Ledger", named(ledger, parent).set("OpeningBalance", Value::amount(opening)));
  }
  for (const auto* type : {"Sales", "Payment", "Receipt"}) tally.add_object(kShop, "VoucherType", named(type, type));
  const auto voucher = [&](const std::string& type, const std::string& date,
                           std::vector<std::pair<std::string, double>> entries, bool cancelled = false) {
    Object object;
    object.set("VoucherTypeName", Value::text(type))
        .set("Date", Value::date(date))
        .set("IsCancelled", Value::logical(cancelled));
    for (const auto& [ledger, amount] : entries) {
      object.add("AllLedgerEntries",
                 Object{}.set("LedgerName", Value::text(ledger)).set("Amount", Value::amount(amount)));
    }
    tally.add_object(kShop, "Voucher", std::move(object));
  };
  voucher("Sales", "2024-04-10", {{"Cash", -1000}, {"Sales", 1000}});
  voucher("Payment", "2024-04-20", {{"Rent", -1200}, {"Cash", 1200}});
  voucher("Receipt", "2024-04-30", {{"Cash", -50}, {"Creditor", 50}}, true);
}

std::string statistics_entry(const std::string& name, int direct, const std::string& cancelled = "") {
  return " <STATNAME>" + name + "</STATNAME>\r\n <STATVALUE>\r\n  <STATDIRECT>" + std::to_string(direct) +
         "</STATDIRECT>\r\n  <STATCANCELLED>" + cancelled + "</STATCANCELLED>\r\n </STATVALUE>\r\n";
}

TEST_F(TallyAnalysesTest, StatisticsCountVouchersByTypeThenMasters) {
  add_shop(tally_);
  EXPECT_EQ(answer(kStatisticsRequest),
            "<ENVELOPE>\r\n" + statistics_entry("Payment", 1) + statistics_entry("Receipt", 1, "(1cancelled)") +
                statistics_entry("Sales", 1) + statistics_entry("Groups", 6) + statistics_entry("Ledgers", 5) +
                statistics_entry("Cost Centres", 0) + statistics_entry("Voucher Types", 3) +
                statistics_entry("Units", 0) + statistics_entry("Godowns", 0) + statistics_entry("Stock Groups", 0) +
                statistics_entry("Stock Items", 0) + "</ENVELOPE>\r\n");
}

TEST_F(TallyAnalysesTest, RatioAnalysisFromTheStatementsFigures) {
  add_shop(tally_);
  const std::vector<std::pair<std::string, std::string>> ratios{{"Working Capital", "300.00 Dr"},
                                                                {"Cash-in-Hand", "500.00 Dr"},
                                                                {"Bank Accounts", ""},
                                                                {"Bank OD A/c", ""},
                                                                {"Sundry Debtors", ""},
                                                                {"Sundry Creditors", ""},
                                                                {"Sales Accounts", "1,000.00 Cr"},
                                                                {"Purchase Accounts", ""},
                                                                {"Stock-in-Hand", ""},
                                                                {"Nett Profit", "200.00 Dr"},
                                                                {"Wkg. Capital Turnover", "3.33"},
                                                                {"Inventory Turnover", ""},
                                                                {"Current Ratio", "2.50 : 1"},
                                                                {"Quick Ratio", "2.50 : 1"},
                                                                {"Debt/Equity Ratio", "0.00 : 1"},
                                                                {"Gross Profit %", "100.00 %"},
                                                                {"Nett Profit %", "(-)20.00 %"},
                                                                {"Operating Cost %", "120.00 %"},
                                                                {"Recv. Turnover in days", "0.00 days"},
                                                                {"Return on Investment %", "(-)66.67 %"},
                                                                {"Return on Wkg. Capital %", "(-)66.67 %"}};
  std::string expected = "<ENVELOPE>\r\n";
  for (const auto& [name, value] : ratios) {
    expected += " <RATIONAME>" + name + "</RATIONAME>\r\n <RATIOVALUE>" + value + "</RATIOVALUE>\r\n";
  }
  EXPECT_EQ(answer(ratio_request("corner shop")), expected + "</ENVELOPE>\r\n");
}

TEST_F(TallyAnalysesTest, AnswersWhatItCannotDrawWithTallysErrors) {
  EXPECT_EQ(answer(kStatisticsRequest), line_error("No company is open"));
  add_shop(tally_);
  tally_.add_company({.name = "Untyped"});
  tally_.add_object("Untyped", "Voucher", Object{}.set("VoucherTypeName", Value::text("Memo")));
  tally_.set_active_company("Untyped");
  EXPECT_EQ(answer(kStatisticsRequest), line_error("A voucher is of the type &apos;Memo&apos;, which does not exist"));
  EXPECT_EQ(answer(ratio_request("Nobody")),
            line_error("Could not set &apos;SVCurrentCompany&apos; to &apos;Nobody&apos;"));
  EXPECT_EQ(answer(ratio_request(kShop, "PDF")), line_error("Unknown export format &apos;PDF&apos;"));
}

}  // namespace
}  // namespace morvane::standins
