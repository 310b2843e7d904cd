// The Tally stand-in's trial balance, profit and loss and balance sheet: their
// line layout, and figures that agree with the books they are drawn from.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::standins {
namespace {

using namespace std::chrono_literals;
using Paise = std::int64_t;

// The requests as the program sends them.
std::string trial_balance_request(const std::string& company) {
  // The company goes into the text as it is, so callers pass it already escaped for XML: "Small
  // &amp; Co", not "Small & Co".
  return fmt::format(
      "<ENVELOPE>\n<HEADER>\n<VERSION>1</VERSION>\n<TALLYREQUEST>Export</TALLYREQUEST>\n<TYPE>Data</TYPE>\n"
      "<ID>Trial Balance</ID>\n</HEADER>\n<BODY>\n<DESC>\n<STATICVARIABLES>\n<EXPLODEFLAG>No</EXPLODEFLAG>\n"
      "<SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n<SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>\n</STATICVARIABLES>\n</DESC>\n"
      "</BODY>\n</ENVELOPE>",
      company);
}

// Builds the request shared by the profit and loss and the balance sheet. The id picks the report;
// id, company and format are inserted unescaped, so a special character must already be an XML
// entity. Explode "Yes" asks for the lines under each primary line, "No" for the primary lines
// alone.
std::string statement_request(const std::string& id, const std::string& company, const std::string& explode = "Yes",
                              const std::string& format = "XML") {
  const std::vector<std::string> lines = {"<HEADER>",
                                          "<VERSION>1</VERSION>",
                                          "<TALLYREQUEST>Export</TALLYREQUEST>",
                                          "<TYPE>Data</TYPE>",
                                          fmt::format("<ID>{}</ID>", id),
                                          "</HEADER>",
                                          "<BODY>",
                                          "<DESC>",
                                          "<STATICVARIABLES>",
                                          fmt::format("<SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>", company),
                                          fmt::format("<SVEXPORTFORMAT>{}</SVEXPORTFORMAT>", format),
                                          fmt::format("<EXPLODEFLAG>{}</EXPLODEFLAG>", explode),
                                          "</STATICVARIABLES>",
                                          "<FETCHLIST>",
                                          "<FETCH>NAME</FETCH>",
                                          "<FETCH>OPENINGBALANCE</FETCH>",
                                          "<FETCH>CLOSINGBALANCE</FETCH>",
                                          "<FETCH>DEBIT</FETCH>",
                                          "<FETCH>CREDIT</FETCH>",
                                          "<FETCH>PARENT</FETCH>",
                                          "<FETCH>CHILDOFGROUP</FETCH>",
                                          "<FETCH>ISGROUP</FETCH>",
                                          "<FETCH>ISLEDGER</FETCH>",
                                          "</FETCHLIST>",
                                          "</DESC>",
                                          "</BODY>"};
  std::string text = "<ENVELOPE>\n";
  // Each line gets one leading blank and a line break, so the body differs in white space from the
  // unindented trial balance request.
  for (const auto& line : lines) text += " " + line + "\n";
  return text + "</ENVELOPE>";
}

// The id here is one word, while the balance sheet's id has a blank in it. Both are matched as
// report names, so neither can be respelled to look like the other.
std::string profit_loss_request(const std::string& company, const std::string& explode = "Yes") {
  return statement_request("ProfitAndLoss", company, explode);
}
std::string balance_sheet_request(const std::string& company, const std::string& explode = "Yes") {
  return statement_request("Balance Sheet", company, explode);
}

// The whole error answer stands on one line with no line break at its end, so tests compare it
// directly, without tally_lines. The message must come with its quotes written as &apos;.
std::string line_error(const std::string& message) {
  return "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>0</STATUS></HEADER><BODY><DATA><LINEERROR>" + message +
         "</LINEERROR></DATA></BODY></ENVELOPE>";
}

// ---- A reader of the line layout, independent of the program's parsers.

// One line: an opening tag, a closing tag ("/" before the name) or an element
// with its value ("=" after the name).
struct TagLine {
  // The mark in the token keeps the three forms apart: "BSAMT" opens, "/BSAMT" closes and
  // "BSMAINAMT=" carries a value.
  std::string token;
  // Text as it stands in the answer, with entities such as &amp; left in place; empty for opening
  // and closing tags, and also for an element with nothing in it.
  std::string value;
};

// Fails the test on any line that is not exactly one of the three forms.
std::vector<TagLine> tag_lines(const std::string& answer) {
  // Compiled once and kept between calls. A value may hold anything except "<", so no nested
  // element can pass as one, and an empty value still matches kValue.
  static const std::regex kOpen(R"(<([A-Z]+)>)"), kClose(R"(</([A-Z]+)>)"), kValue(R"(<([A-Z]+)>([^<]*)</([A-Z]+)>)");
  std::vector<TagLine> lines;
  std::size_t start = 0;
  // Cuts at each "\n" and moves start just past it. Text after the last line break is not read
  // here; it leaves start short of the end, which the check after the loop reports.
  for (auto end = answer.find('\n'); end != std::string::npos; start = end + 1, end = answer.find('\n', start)) {
    auto line = answer.substr(start, end - start);
    // The cut at "\n" leaves "\r" as the last character. It is checked first, then the indent is
    // dropped, then pop_back takes the "\r" off, so the patterns see the bare tag. The depth of
    // the indent is not judged here; the small books' exact comparison does that.
    EXPECT_TRUE(line.ends_with('\r')) << line;
    line = line.substr(line.find_first_not_of(' '));
    line.pop_back();
    std::smatch match;
    if (std::regex_match(line, match, kOpen)) {
      lines.push_back({match[1], ""});
    } else if (std::regex_match(line, match, kClose)) {
      lines.push_back({"/" + match[1].str(), ""});
    } else if (std::regex_match(line, match, kValue) && match[1] == match[3]) {
      // The pattern captures both tag names separately, so their equality is tested in the
      // condition: <A>x</B> falls through to the failure.
      lines.push_back({match[1].str() + "=", match[2]});
    } else {
      ADD_FAILURE() << "not one tag on its line: " << line;
    }
  }
  EXPECT_EQ(start, answer.size()) << "the answer ends with a line break";
  return lines;
}

// Flattens the lines to one string, so that a single regular expression can check the order and
// nesting of the whole answer. Each token is followed by a blank, the last one too, which is why
// the layouts end in "/ENVELOPE " with a blank.
std::string token_sequence(const std::vector<TagLine>& lines) {
  std::string sequence;
  for (const auto& line : lines) sequence += line.token + " ";
  return sequence;
}

// Turns an amount into whole paise, so sums compare exactly: "-850.50" gives -85050. An empty
// column counts as 0, which lets callers add both columns without asking which is filled. The
// number must use up the whole text, so a thousands comma fails the test.
Paise paise(const std::string& text) {
  if (text.empty()) return 0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(error == std::errc{} && end == text.data() + text.size()) << text;
  // Rounding matters because decimals are not exact in a double: 1.15 * 100 comes out just under
  // 115, and cutting it off would lose a paisa.
  return std::llround(value * 100);
}

// The amounts stay as text, because an empty column and a zero must be told apart by the tests.
struct TrialBalanceLine {
  std::string name, debit, credit;
};

std::vector<TrialBalanceLine> trial_balance_lines(const std::string& answer) {
  const auto lines = tag_lines(answer);
  // The "+" asks for at least one account, so an envelope with nothing in it fails. Both amount
  // elements must be there for each account, even when one is empty.
  const std::regex layout(
      "ENVELOPE (DSPACCNAME DSPDISPNAME= /DSPACCNAME DSPACCINFO DSPCLDRAMT DSPCLDRAMTA= /DSPCLDRAMT "
      "DSPCLCRAMT DSPCLCRAMTA= /DSPCLCRAMT /DSPACCINFO )+/ENVELOPE ");
  EXPECT_TRUE(std::regex_match(token_sequence(lines), layout)) << answer;
  std::vector<TrialBalanceLine> accounts;
  for (const auto& line : lines) {
    // The name comes before the amounts in the layout, so it starts a new account and the amounts
    // that follow belong to the last one added.
    if (line.token == "DSPDISPNAME=") accounts.push_back({line.value, "", ""});
    if (line.token == "DSPCLDRAMTA=") accounts.back().debit = line.value;
    if (line.token == "DSPCLCRAMTA=") accounts.back().credit = line.value;
  }
  return accounts;
}

// A line of the profit and loss or the balance sheet: a primary line with its
// main amount, or a line under it with its sub amount.
struct StatementLine {
  // Still escaped as in the answer, so the profit line is looked up as "Profit &amp; Loss A/c".
  std::string name;
  bool sub_line;
  // In paise, credit positive and debit negative.
  Paise amount;
};

std::vector<StatementLine> statement_lines(const std::string& answer) {
  const auto lines = tag_lines(answer);
  // A line under a primary one differs by the BSNAME around its name; both kinds are followed by
  // the same BSAMT block with two amount elements.
  const std::regex layout(
      "ENVELOPE ((BSNAME )?DSPACCNAME DSPDISPNAME= /DSPACCNAME (/BSNAME )?BSAMT BSSUBAMT= BSMAINAMT= /BSAMT )+"
      "/ENVELOPE ");
  EXPECT_TRUE(std::regex_match(token_sequence(lines), layout)) << answer;
  std::vector<StatementLine> items;
  // Carries the kind of the current line from its name to its amounts: BSNAME sets it before the
  // name is read, and /BSAMT clears it for the next line. Clearing it at /BSNAME would be too
  // early, as the amounts come after that tag.
  bool sub_line = false;
  for (const auto& line : lines) {
    if (line.token == "BSNAME") sub_line = true;
    if (line.token == "DSPDISPNAME=") items.push_back({line.value, sub_line, 0});
    // Exactly one of the two amounts must be filled: the sub amount on a sub line, the main amount
    // on a primary line. Adding both is then harmless, since the empty one reads as 0.
    if (line.token == "BSSUBAMT=") {
      EXPECT_EQ(line.value.empty(), !sub_line) << items.back().name;
      items.back().amount += paise(line.value);
    }
    if (line.token == "BSMAINAMT=") {
      EXPECT_EQ(line.value.empty(), sub_line) << items.back().name;
      items.back().amount += paise(line.value);
    }
    if (line.token == "/BSAMT") sub_line = false;
  }
  // Each primary line is the sum of the lines under it, when it is exploded.
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Skips sub lines, a primary line at the very end, and one followed directly by another
    // primary line: these have nothing under them to add up.
    if (items[i].sub_line || i + 1 == items.size() || !items[i + 1].sub_line) continue;
    Paise sum = 0;
    // The lines under a primary one run up to the next primary line. In the small books, Current
    // Assets has -249.50 and -850.50 under it, which must give -1100.00.
    for (auto j = i + 1; j < items.size() && items[j].sub_line; ++j) sum += items[j].amount;
    EXPECT_EQ(sum, items[i].amount) << items[i].name;
  }
  return items;
}

// Drops the sub lines and keys the rest by name, so order no longer counts when statements are
// compared. Should a name occur twice, the later amount stays.
std::map<std::string, Paise> primary_lines(const std::vector<StatementLine>& lines) {
  std::map<std::string, Paise> primaries;
  for (const auto& line : lines) {
    if (!line.sub_line) primaries[line.name] = line.amount;
  }
  return primaries;
}

class TallyStatementsTest : public ::testing::Test {
 protected:
  std::string answer(TallyStandin& tally, const std::string& xml) {
    core::http::Request request{.method = "POST",
                                .url = tally.url(),
                                .headers = {{"Content-Type", "text/xml;charset=utf-16"}},
                                .body = core::utf8_to_utf16le(xml)};
    return runtime_.run(core::http::request(std::move(request), 10s)).body;
  }

  // GoogleTest makes a fresh fixture object for each test, so each test has its own runtime.
  core::Runtime runtime_{2};
};

// ---- Small books, written out in full.

const std::string kSmall = "Small & Co";
// The same name for use inside a request. Calls that add objects take the plain kSmall instead.
const std::string kSmallInXml = "Small &amp; Co";

// Common start of a group or a ledger; callers chain further set calls on it. An empty parent
// makes a group a primary one.
Object named(const std::string& name, const std::string& parent) {
  Object object;
  object.set("Name", Value::text(name)).set("Parent", Value::text(parent));
  return object;
}

// One side of a voucher. Credit is positive and debit negative, so the entries of a balanced
// voucher add up to 0.
Object entry(const std::string& ledger, double amount) {
  Object line;
  line.set("LedgerName", Value::text(ledger)).set("Amount", Value::amount(amount));
  return line;
}

// Opening balances that leave 100.00 of debit missing, a cancelled voucher,
// a ledger with no balance and a group with nothing in it.
void add_small_books(TallyStandin& tally) {
  tally.add_company({.name = kSmall});
  // IsRevenue decides the statement: Sales Accounts and Indirect Expenses go to the profit and
  // loss, the others to the balance sheet. Bank Accounts lies under Current Assets, so it shows as
  // a sub line there. Branch / Divisions has no ledger and must appear nowhere.
  for (const auto& [group, parent, revenue] :
       std::vector<std::tuple<std::string, std::string, bool>>{{"Capital Account", "", false},
                                                               {"Current Assets", "", false},
                                                               {"Bank Accounts", "Current Assets", false},
                                                               {"Sales Accounts", "", true},
                                                               {"Indirect Expenses", "", true},
                                                               {"Branch / Divisions", "", false}}) {
    tally.add_object(kSmall, "Group", named(group, parent).set("IsRevenue", Value::logical(revenue)));
  }
  // The openings add up to 1000 - 600 - 300 = 100 of credit, so the statements need a balancing
  // line of -100.00. Unused stays at 0 and must not be listed under Indirect Expenses.
  for (const auto& [ledger, parent, opening] :
       std::vector<std::tuple<std::string, std::string, double>>{{"Owner's Capital", "Capital Account", 1000},
                                                                 {"Cash", "Current Assets", -600},
                                                                 {"HDFC Bank", "Bank Accounts", -300},
                                                                 {"Sales & Services", "Sales Accounts", 0},
                                                                 {"Rent", "Indirect Expenses", 0},
                                                                 {"Unused", "Indirect Expenses", 0}}) {
    tally.add_object(kSmall, "Ledger", named(ledger, parent).set("OpeningBalance", Value::amount(opening)));
  }
  // Takes the entries by value so that they can be moved into the voucher.
  const auto voucher = [&](std::vector<Object> entries, bool cancelled = false) {
    Object object;
    object.set("IsCancelled", Value::logical(cancelled));
    for (auto& line : entries) object.add("AllLedgerEntries", std::move(line));
    return tally.add_object(kSmall, "Voucher", std::move(object));
  };
  // With the inventory sale below, the vouchers that count give these closing balances: Cash -600
  // - 250.50 = -850.50, HDFC Bank -300 + 100 - 49.50 = -249.50, Sales & Services 250.50 + 49.50 =
  // 300.00 and Rent -100.00.
  voucher({entry("Cash", -250.50), entry("Sales & Services", 250.50)});
  voucher({entry("Rent", -100), entry("HDFC Bank", 100)});
  // Cancelled, so it must leave no trace. If it counted, Rent would close at -1099.00 and Cash at
  // 148.50.
  voucher({entry("Rent", -999), entry("Cash", 999)}, true);
  // A sale through an inventory entry, whose ledger entry sits in its allocations.
  tally.add_object(
      kSmall, "Voucher",
      Object{}
          .add("AllInventoryEntries", Object{}.add("AccountingAllocations", entry("Sales & Services", 49.50)))
          .add("AllLedgerEntries", entry("HDFC Bank", -49.50)));
}

// Lines written with "\n" and one blank per level, as Tally writes them with "\r\n".
std::string tally_lines(const std::string& text) {
  std::string out;
  // The text must hold bare "\n" breaks, since a "\r" already there would be doubled.
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Pass "" for the column that is not used: its element is still written, just empty. The name must
// be escaped by the caller, and the blanks are part of what is compared.
std::string trial_balance_account(const std::string& name, const std::string& debit, const std::string& credit) {
  return fmt::format(
      " <DSPACCNAME>\n  <DSPDISPNAME>{}</DSPDISPNAME>\n </DSPACCNAME>\n <DSPACCINFO>\n  <DSPCLDRAMT>\n"
      "   <DSPCLDRAMTA>{}</DSPCLDRAMTA>\n  </DSPCLDRAMT>\n  <DSPCLCRAMT>\n   <DSPCLCRAMTA>{}</DSPCLCRAMTA>\n"
      "  </DSPCLCRAMT>\n </DSPACCINFO>\n",
      name, debit, credit);
}

// A primary line: the name stands directly in DSPACCNAME, the sub amount is empty and the main
// amount is filled.
std::string main_line(const std::string& name, const std::string& amount) {
  return fmt::format(
      " <DSPACCNAME>\n  <DSPDISPNAME>{}</DSPDISPNAME>\n </DSPACCNAME>\n <BSAMT>\n  <BSSUBAMT></BSSUBAMT>\n"
      "  <BSMAINAMT>{}</BSMAINAMT>\n </BSAMT>\n",
      name, amount);
}

// A line under a primary one: BSNAME wraps the name, which moves it one level deeper, and the
// amount sits in the sub column instead of the main one.
std::string sub_line(const std::string& name, const std::string& amount) {
  return fmt::format(
      " <BSNAME>\n  <DSPACCNAME>\n   <DSPDISPNAME>{}</DSPDISPNAME>\n  </DSPACCNAME>\n </BSNAME>\n <BSAMT>\n"
      "  <BSSUBAMT>{}</BSSUBAMT>\n  <BSMAINAMT></BSMAINAMT>\n </BSAMT>\n",
      name, amount);
}

// Compares whole answers, so order, indents, escapes and line breaks all count. The trial balance
// asks for the company in lower case and must still find it.
TEST_F(TallyStatementsTest, WritesEachStatementOfSmallBooksInTallysLayout) {
  TallyStandin tally;
  add_small_books(tally);
  struct Case {
    std::string name, request, expected;
  };
  // The profit is 300.00 - 100.00 = 200.00. On the balance sheet, 1000.00 + 200.00 of credit meets
  // 1100.00 + 100.00 of debit. In the trial balance, 1000.00 + 300.00 meets 1100.00 + 100.00 +
  // 100.00. The condensed balance sheet has the same primary amounts with no lines under them.
  const Case cases[] = {
      {"trial balance", trial_balance_request("small &amp; co"),
       "<ENVELOPE>\n" + trial_balance_account("Capital Account", "", "1000.00") +
           trial_balance_account("Current Assets", "-1100.00", "") +
           trial_balance_account("Sales Accounts", "", "300.00") +
           trial_balance_account("Indirect Expenses", "-100.00", "") +
           trial_balance_account("Difference in opening balances", "-100.00", "") + "</ENVELOPE>\n"},
      {"profit and loss", profit_loss_request(kSmallInXml),
       "<ENVELOPE>\n" + main_line("Sales Accounts", "300.00") + sub_line("Sales &amp; Services", "300.00") +
           main_line("Indirect Expenses", "-100.00") + sub_line("Rent", "-100.00") + "</ENVELOPE>\n"},
      {"balance sheet", balance_sheet_request(kSmallInXml),
       "<ENVELOPE>\n" + main_line("Capital Account", "1000.00") + sub_line("Owner&apos;s Capital", "1000.00") +
           main_line("Current Assets", "-1100.00") + sub_line("Bank Accounts", "-249.50") +
           sub_line("Cash", "-850.50") + main_line("Profit &amp; Loss A/c", "200.00") +
           main_line("Difference in opening balances", "-100.00") + "</ENVELOPE>\n"},
      {"condensed balance sheet", balance_sheet_request(kSmallInXml, "No"),
       "<ENVELOPE>\n" + main_line("Capital Account", "1000.00") + main_line("Current Assets", "-1100.00") +
           main_line("Profit &amp; Loss A/c", "200.00") + main_line("Difference in opening balances", "-100.00") +
           "</ENVELOPE>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(tally, c.request), tally_lines(c.expected));
  }
}

// Each request has one thing wrong with it, so the error text shows which check answered. A closed
// company gets the same message as one that does not exist.
TEST_F(TallyStatementsTest, AnswersWhatItCannotDrawWithTallysErrors) {
  TallyStandin tally;
  add_small_books(tally);
  tally.add_company({.name = "Closed Ltd", .open = false});
  tally.add_company({.name = "Broken Books"});
  // These books have a Sales ledger but no Cash, so the voucher below refers to a ledger that
  // cannot be found. The balance sheet must then answer with an error instead of figures.
  tally.add_object("Broken Books", "Group", named("Sales Accounts", "").set("IsRevenue", Value::logical(true)));
  tally.add_object("Broken Books", "Ledger", named("Sales", "Sales Accounts"));
  tally.add_object("Broken Books", "Voucher", Object{}.add("AllLedgerEntries", entry("Cash", -1)));
  struct Case {
    std::string name, request, expected;
  };
  const Case cases[] = {
      {"unknown company", trial_balance_request("Nobody Ltd"),
       line_error("Could not set &apos;SVCurrentCompany&apos; to &apos;Nobody Ltd&apos;")},
      {"closed company", profit_loss_request("Closed Ltd"),
       line_error("Could not set &apos;SVCurrentCompany&apos; to &apos;Closed Ltd&apos;")},
      {"unknown report", statement_request("Cash Forecast", kSmallInXml),
       line_error("Could not find Report &apos;Cash Forecast&apos;")},
      {"unknown format", statement_request("Balance Sheet", kSmallInXml, "Yes", "PDF"),
       line_error("Unknown export format &apos;PDF&apos;")},
      {"a voucher names no ledger", balance_sheet_request("Broken Books"),
       line_error("A voucher names the ledger &apos;Cash&apos;, which does not exist")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(tally, c.request), c.expected);
  }
  // No company named: the active one answers, when there is one.
  EXPECT_EQ(answer(tally, trial_balance_request("")), answer(tally, trial_balance_request(kSmallInXml)));
  TallyStandin without_companies;
  EXPECT_EQ(answer(without_companies, trial_balance_request("")), line_error("No company is open"));
}

// ---- The demo company: the three statements agree with its books and with each other.

class DemoStatementsTest : public TallyStatementsTest {
 protected:
  // The demo company is built once and shared by the tests of this suite, which only read from it.
  // A test that changed it would alter the figures the later ones see.
  static void SetUpTestSuite() {
    tally_ = std::make_unique<TallyStandin>();
    add_demo_company(*tally_, 1);
  }
  static void TearDownTestSuite() { tally_.reset(); }

  std::string demo(const std::string& request) { return answer(*tally_, request); }

  // Revenue less expenses: the entries of every voucher that counts, on
  // ledgers of revenue groups, credit positive.
  static Paise profit_from_vouchers() {
    const auto company = std::string(kDemoCompany);
    // Ledger name to whether it belongs to revenue. Such a ledger must open at 0: an opening
    // balance would be in its closing figure but in no voucher, and the profit counted here could
    // not match the statement.
    std::map<std::string, bool> revenue;
    for (const auto& ledger : tally_->objects(company, "Ledger")) {
      revenue[ledger.methods.at("Name").str] = ledger.methods.at("IsRevenue").flag;
      EXPECT_TRUE(!revenue[ledger.methods.at("Name").str] || ledger.methods.at("OpeningBalance").num == 0);
    }
    Paise profit = 0;
    // Rounds each entry to paise before adding, so no fraction builds up over many vouchers. The
    // lookup with at throws for a ledger that is not in the map, instead of passing it over as not
    // revenue.
    const auto add = [&](const Object& entry) {
      if (revenue.at(entry.methods.at("LedgerName").str)) profit += std::llround(entry.methods.at("Amount").num * 100);
    };
    for (const auto& voucher : tally_->objects(company, "Voucher")) {
      // Cancelled and optional vouchers do not count in the books, so they are left out of the
      // profit too.
      if (voucher.methods.at("IsCancelled").flag || voucher.methods.at("IsOptional").flag) continue;
      for (const auto& line : voucher.collections.at("AllLedgerEntries")) add(line);
      // Not every voucher has inventory entries, so the collection is searched for, while ledger
      // entries are required. The ledger entries of an inventory line sit one level down, in its
      // allocations; leaving them out would miss revenue booked that way.
      if (const auto it = voucher.collections.find("AllInventoryEntries"); it != voucher.collections.end()) {
        for (const auto& inventory : it->second) {
          for (const auto& allocation : inventory.collections.at("AccountingAllocations")) add(allocation);
        }
      }
    }
    return profit;
  }

  static inline std::unique_ptr<TallyStandin> tally_;
};

TEST_F(DemoStatementsTest, TrialBalanceDebitsEqualCredits) {
  const auto accounts = trial_balance_lines(demo(trial_balance_request(std::string(kDemoCompany))));
  // Stops the test here when there are too few accounts, as the checks in the loop say little
  // about a nearly empty list.
  ASSERT_GE(accounts.size(), 10u);
  Paise debits = 0, credits = 0;
  for (const auto& account : accounts) {
    SCOPED_TRACE(account.name);
    // One column per account: a debit written negative, a credit positive.
    EXPECT_NE(account.debit.empty(), account.credit.empty());
    // An empty column reads as 0, which would fail a strict comparison, so the sign is checked on
    // the filled column alone.
    if (!account.debit.empty()) {
      EXPECT_LT(paise(account.debit), 0);
    }
    if (!account.credit.empty()) {
      EXPECT_GT(paise(account.credit), 0);
    }
    // Debits are negative, so subtracting them gives a positive total to set against the credits.
    // The empty column adds 0.
    debits -= paise(account.debit);
    credits += paise(account.credit);
  }
  EXPECT_EQ(debits, credits);
  // Equal totals of 0 would prove nothing, so the sum must also be above 0.
  EXPECT_GT(debits, 0);
}

TEST_F(DemoStatementsTest, ProfitAndLossIsRevenueLessExpensesOfTheVouchers) {
  const auto lines = statement_lines(demo(profit_loss_request(std::string(kDemoCompany))));
  Paise income = 0, expenses = 0;
  // The sign decides the side: credit groups add to income, debit groups to expenses, both as
  // positive sums. For the small books this would give 300.00 and 100.00, a profit of 200.00.
  for (const auto& [name, amount] : primary_lines(lines)) (amount >= 0 ? income : expenses) += std::abs(amount);
  EXPECT_GT(income, 0);
  EXPECT_GT(expenses, 0);
  EXPECT_EQ(income - expenses, profit_from_vouchers());
  // More lines in all than primary lines means that at least one group has lines under it.
  EXPECT_GT(lines.size(), primary_lines(lines).size()) << "exploded to ledgers";
}

TEST_F(DemoStatementsTest, BalanceSheetBalancesWithThePeriodsProfit) {
  const auto lines = statement_lines(demo(balance_sheet_request(std::string(kDemoCompany))));
  const auto primaries = primary_lines(lines);
  Paise assets = 0, liabilities_capital_profit = 0;
  // Debit lines are assets and the rest, with the profit line among them, stand against them. The
  // two sides agree only if the period's profit is included.
  for (const auto& [name, amount] : primaries) (amount < 0 ? assets : liabilities_capital_profit) += std::abs(amount);
  EXPECT_GT(assets, 0);
  EXPECT_EQ(assets, liabilities_capital_profit);
  // Ties the profit line to the vouchers themselves; equal sides alone would not show that the
  // profit is the right one.
  EXPECT_EQ(primaries.at("Profit &amp; Loss A/c"), profit_from_vouchers());
  EXPECT_FALSE(primaries.contains("Difference in opening balances")) << "the demo's opening balances agree";
}

// As a real firm's books: every line of the balance sheet, primary or under
// one, stands on the side of its primary group (no cash below nothing, no
// asset depreciated past its cost).
TEST_F(DemoStatementsTest, BalanceSheetLinesStandOnTheirGroupsSide) {
  // Group name to whether its balance is normally a debit, which the statements write as a
  // negative amount.
  std::map<std::string, bool> debit_nature;
  for (const auto& group : tally_->objects(std::string(kDemoCompany), "Group")) {
    debit_nature[group.methods.at("Name").str] = group.methods.at("IsDeemedPositive").flag;
  }
  std::string primary;
  for (const auto& line : statement_lines(demo(balance_sheet_request(std::string(kDemoCompany))))) {
    // Sub lines follow their primary line, so the last primary name seen is the group they are
    // judged by, even when the sub line is a group itself.
    if (!line.sub_line) primary = line.name;
    // This line comes from the profit and not from a group, so it has no entry in the map and at
    // would throw. Its side depends on whether there was a profit or a loss.
    if (primary == "Profit &amp; Loss A/c") continue;
    EXPECT_EQ(line.amount < 0, debit_nature.at(primary)) << primary << ": " << line.name;
  }
}

TEST_F(DemoStatementsTest, StatementsAgreeOnEveryGroup) {
  const auto company = std::string(kDemoCompany);
  // One of the two columns is empty and reads as 0, so their sum is the signed balance, in the
  // same form as the statements' amounts.
  std::map<std::string, Paise> from_trial_balance;
  for (const auto& account : trial_balance_lines(demo(trial_balance_request(company)))) {
    from_trial_balance[account.name] = paise(account.debit) + paise(account.credit);
  }
  auto from_statements = primary_lines(statement_lines(demo(profit_loss_request(company, "No"))));
  for (const auto& [name, amount] : primary_lines(statement_lines(demo(balance_sheet_request(company, "No"))))) {
    // The profit line sums up the revenue groups already taken from the profit and loss. The trial
    // balance lists those groups one by one and has no such line, so keeping it would break the
    // comparison.
    if (name != "Profit &amp; Loss A/c") from_statements[name] = amount;
  }
  // Comparing the maps checks the names as well as the amounts: a group found on one side alone
  // fails the test.
  EXPECT_EQ(from_trial_balance, from_statements);
}

}  // namespace
}  // namespace morvane::standins
