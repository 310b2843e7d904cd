/*
 * Makes up the books of two demo companies, chart of accounts, parties, a year of vouchers and
 * stock, and loads them into a TallyStandin. A Profile sets what differs between the companies,
 * and DemoBooks does the work: its constructor draws the parties, add_to draws the vouchers in
 * date order, and the masters follow, because closing balances come from what the vouchers posted.
 * All chance comes from one seeded generator, so the same seed and voucher count give the same
 * books, and adding, dropping or moving a draw changes everything drawn after it. Amounts are
 * whole paise, debit negative, until they are stored as rupees.
 */
#include "tally/demo_company.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <map>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace morvane::standins {
namespace {

using Paise = std::int64_t;

// Must match the spelling in kStates: invoice compares a party's state with it to choose between
// CGST with SGST and IGST.
constexpr std::string_view kHomeState = "Maharashtra";

// An empty parent marks a primary group. The groups form two levels, which primary_group relies
// on.
struct StandardGroup {
  std::string_view name, parent;
  bool revenue, debit_nature, affects_gross_profit;
};

// Tally's predefined groups.
constexpr StandardGroup kGroups[] = {
    {"Branch / Divisions", "", false, false, false},
    {"Capital Account", "", false, false, false},
    {"Current Assets", "", false, true, false},
    {"Current Liabilities", "", false, false, false},
    {"Direct Expenses", "", true, true, true},
    {"Direct Incomes", "", true, false, true},
    {"Fixed Assets", "", false, true, false},
    {"Indirect Expenses", "", true, true, false},
    {"Indirect Incomes", "", true, false, false},
    {"Investments", "", false, true, false},
    {"Loans (Liability)", "", false, false, false},
    {"Misc. Expenses (ASSET)", "", false, true, false},
    {"Purchase Accounts", "", true, true, true},
    {"Sales Accounts", "", true, false, true},
    {"Suspense A/c", "", false, false, false},
    {"Bank Accounts", "Current Assets", false, true, false},
    {"Bank OD A/c", "Loans (Liability)", false, false, false},
    {"Cash-in-Hand", "Current Assets", false, true, false},
    {"Deposits (Asset)", "Current Assets", false, true, false},
    {"Duties & Taxes", "Current Liabilities", false, false, false},
    {"Loans & Advances (Asset)", "Current Assets", false, true, false},
    {"Provisions", "Current Liabilities", false, false, false},
    {"Reserves & Surplus", "Capital Account", false, false, false},
    {"Secured Loans", "Loans (Liability)", false, false, false},
    {"Stock-in-Hand", "Current Assets", false, true, false},
    {"Sundry Creditors", "Current Liabilities", false, false, false},
    {"Sundry Debtors", "Current Assets", false, true, false},
    {"Unsecured Loans", "Loans (Liability)", false, false, false},
};

// The name must be one from kGroups, as the search result is dereferenced directly; a ledger with
// a new group needs that group in the table first.
const StandardGroup& group(std::string_view name) {
  return *std::find_if(std::begin(kGroups), std::end(kGroups), [&](const StandardGroup& g) { return g.name == name; });
}

// One step up is enough because each parent in kGroups is itself primary: "Bank Accounts" gives
// "Current Assets", and "Sales Accounts" gives itself.
std::string_view primary_group(std::string_view name) {
  const auto& own = group(name);
  return own.parent.empty() ? own.name : own.parent;
}

// `group` must name an entry of kGroups, since add_masters looks it up there.
struct FixedLedger {
  std::string_view name, group;
  Paise opening;  // debit negative; grouped the Indian way, paise last (4'80'000'00 is Rs 4,80,000.00)
};

// The voucher methods post to these ledgers by their literal names, so a renamed ledger must be
// renamed there too. The openings need not add up to zero, because the profile's balancing ledger
// takes the difference.
constexpr FixedLedger kFixedLedgers[] = {
    {"Cash", "Cash-in-Hand", -8'500'00},
    {"HDFC Bank A/c 50200012345678", "Bank Accounts", -12'45'000'00},
    {"ICICI Bank Current A/c", "Bank Accounts", -3'20'500'00},
    {"State Bank of India", "Bank Accounts", -85'000'00},
    {"Axis Bank OD A/c", "Bank OD A/c", 4'50'000'00},
    {"Sunita Mehta Capital A/c", "Capital Account", 10'00'000'00},
    {"General Reserve", "Reserves & Surplus", 6'00'000'00},
    {"HDFC Term Loan", "Secured Loans", 18'00'000'00},
    {"Loan from Directors", "Unsecured Loans", 5'00'000'00},
    {"Input CGST", "Duties & Taxes", 0},
    {"Input SGST", "Duties & Taxes", 0},
    {"Input IGST", "Duties & Taxes", 0},
    {"Output CGST", "Duties & Taxes", 0},
    {"Output SGST", "Duties & Taxes", 0},
    {"Output IGST", "Duties & Taxes", 0},
    {"TDS Payable - 194C", "Duties & Taxes", 0},
    {"TDS Payable - 194J", "Duties & Taxes", 0},
    {"Provision for Audit Fees", "Provisions", 75'000'00},
    {"Salary Payable", "Provisions", 0},
    {"Sales - Local (GST 18%)", "Sales Accounts", 0},
    {"Sales - Interstate (GST 18%)", "Sales Accounts", 0},
    {"Sales - Exempt", "Sales Accounts", 0},
    {"Purchase - Local (GST 18%)", "Purchase Accounts", 0},
    {"Purchase - Interstate (GST 18%)", "Purchase Accounts", 0},
    {"Freight Inward", "Direct Expenses", 0},
    {"Wages", "Direct Expenses", 0},
    {"Loading & Unloading", "Direct Expenses", 0},
    {"Rent", "Indirect Expenses", 0},
    {"Salaries", "Indirect Expenses", 0},
    {"Electricity Charges", "Indirect Expenses", 0},
    {"Telephone & Internet", "Indirect Expenses", 0},
    {"Printing & Stationery", "Indirect Expenses", 0},
    {"Travelling Expenses", "Indirect Expenses", 0},
    {"Conveyance", "Indirect Expenses", 0},
    {"Bank Charges", "Indirect Expenses", 0},
    {"Office Expenses", "Indirect Expenses", 0},
    {"Repairs & Maintenance", "Indirect Expenses", 0},
    {"Audit Fees", "Indirect Expenses", 0},
    {"Interest on Loan", "Indirect Expenses", 0},
    {"Director's Remuneration", "Indirect Expenses", 0},
    {"Advertisement", "Indirect Expenses", 0},
    {"Insurance", "Indirect Expenses", 0},
    {"Professional Fees", "Indirect Expenses", 0},
    {"Staff Welfare", "Indirect Expenses", 0},
    {"Postage & Courier", "Indirect Expenses", 0},
    {"Depreciation", "Indirect Expenses", 0},
    {"Discount Allowed", "Indirect Expenses", 0},
    {"Rounding Off", "Indirect Expenses", 0},
    {"Interest Received", "Indirect Incomes", 0},
    {"Discount Received", "Indirect Incomes", 0},
    {"Furniture & Fixtures", "Fixed Assets", -4'80'000'00},
    {"Computers", "Fixed Assets", -3'10'000'00},
    {"Office Equipment", "Fixed Assets", -1'25'000'00},
    {"Motor Vehicles", "Fixed Assets", -9'50'000'00},
    {"Plant & Machinery", "Fixed Assets", -14'00'000'00},
    {"Rent Deposit", "Deposits (Asset)", -3'00'000'00},
    {"Electricity Deposit", "Deposits (Asset)", -25'000'00},
    {"Advance to Staff", "Loans & Advances (Asset)", -40'000'00},
    {"TDS Receivable", "Loans & Advances (Asset)", 0},
    {"Prepaid Insurance", "Loans & Advances (Asset)", -18'000'00},
    {"Fixed Deposit - HDFC", "Investments", -5'00'000'00},
};

// These ledgers stand in both companies' tables, because payment draws from this list for either
// profile. A name missing from a table would be posted to without having a ledger master.
constexpr std::string_view kExpenses[] = {
    "Rent",          "Electricity Charges", "Telephone & Internet",  "Printing & Stationery", "Travelling Expenses",
    "Conveyance",    "Office Expenses",     "Repairs & Maintenance", "Advertisement",         "Insurance",
    "Staff Welfare", "Postage & Courier",   "Freight Inward",        "Loading & Unloading",   "Bank Charges"};
// Receipts and payments draw from this list. The overdraft ledger is left out, so its balance
// stays at its opening.
constexpr std::string_view kBanks[] = {"HDFC Bank A/c 50200012345678", "ICICI Bank Current A/c", "State Bank of India"};

// A proprietor's trading firm: a small chart of accounts with the ledgers
// the vouchers post to, a family loan and a cash credit from the bank.
constexpr FixedLedger kTraderLedgers[] = {
    {"Cash", "Cash-in-Hand", -25'000'00},
    {"Bank of Baroda Cash Credit A/c", "Bank OD A/c", 0},
    {"Saraswat Co-op Bank A/c", "Bank Accounts", -15'00'000'00},
    {"Kotak Mahindra Bank A/c", "Bank Accounts", -10'00'000'00},
    {"Ramesh Shah Drawings A/c", "Capital Account", 0},
    {"Loan from Shah & Co. HUF", "Unsecured Loans", 25'00'000'00},
    {"Input CGST", "Duties & Taxes", 0},
    {"Input SGST", "Duties & Taxes", 0},
    {"Input IGST", "Duties & Taxes", 0},
    {"Output CGST", "Duties & Taxes", 0},
    {"Output SGST", "Duties & Taxes", 0},
    {"Output IGST", "Duties & Taxes", 0},
    {"TDS Payable - 194J", "Duties & Taxes", 0},
    {"Salary Payable", "Provisions", 0},
    {"Sales - Local (GST 18%)", "Sales Accounts", 0},
    {"Sales - Interstate (GST 18%)", "Sales Accounts", 0},
    {"Purchase - Local (GST 18%)", "Purchase Accounts", 0},
    {"Purchase - Interstate (GST 18%)", "Purchase Accounts", 0},
    {"Freight Inward", "Direct Expenses", 0},
    {"Loading & Unloading", "Direct Expenses", 0},
    {"Rent", "Indirect Expenses", 0},
    {"Salaries", "Indirect Expenses", 0},
    {"Electricity Charges", "Indirect Expenses", 0},
    {"Telephone & Internet", "Indirect Expenses", 0},
    {"Printing & Stationery", "Indirect Expenses", 0},
    {"Travelling Expenses", "Indirect Expenses", 0},
    {"Conveyance", "Indirect Expenses", 0},
    {"Bank Charges", "Indirect Expenses", 0},
    {"Office Expenses", "Indirect Expenses", 0},
    {"Repairs & Maintenance", "Indirect Expenses", 0},
    {"Advertisement", "Indirect Expenses", 0},
    {"Insurance", "Indirect Expenses", 0},
    {"Professional Fees", "Indirect Expenses", 0},
    {"Staff Welfare", "Indirect Expenses", 0},
    {"Postage & Courier", "Indirect Expenses", 0},
    {"Depreciation", "Indirect Expenses", 0},
    {"Rounding Off", "Indirect Expenses", 0},
    {"Interest Received", "Indirect Incomes", 0},
    {"Furniture & Fixtures", "Fixed Assets", -1'50'000'00},
    {"Computers", "Fixed Assets", -90'000'00},
    {"Delivery Tempo", "Fixed Assets", -4'00'000'00},
    {"Shop Deposit", "Deposits (Asset)", -1'00'000'00},
};
// The cash credit first: the drawings and the year's last payments run it up.
constexpr std::string_view kTraderBanks[] = {"Bank of Baroda Cash Credit A/c", "Saraswat Co-op Bank A/c",
                                             "Kotak Mahindra Bank A/c"};

// The code becomes the first two characters of a party's GSTIN.
struct StateCode {
  std::string_view name, code;
};
// GST state codes; the home state twice, as most parties are local.
constexpr StateCode kStates[] = {
    {"Maharashtra", "27"}, {"Maharashtra", "27"},   {"Gujarat", "24"},   {"Karnataka", "29"}, {"Tamil Nadu", "33"},
    {"Delhi", "07"},       {"Uttar Pradesh", "09"}, {"Rajasthan", "08"}, {"Telangana", "36"}, {"West Bengal", "19"}};

// Forty stems with ten endings give 400 different names, which limits how many customers and
// suppliers a profile may ask for together.
constexpr std::string_view kNameStems[] = {
    "Sharma",  "Gupta",  "Agarwal", "Patel",  "Shah",     "Mehta",  "Jain",   "Reddy",    "Iyer",   "Nair",
    "Khan",    "Singh",  "Verma",   "Kapoor", "Malhotra", "Bansal", "Chopra", "Desai",    "Joshi",  "Kulkarni",
    "Rao",     "Menon",  "Pillai",  "Bhatia", "Saxena",   "Sinha",  "Mishra", "Pandey",   "Thakur", "Chauhan",
    "Krishna", "Ganesh", "Lakshmi", "Sai",    "Shree",    "Balaji", "Om",     "Jai Hind", "Bharat", "Navjeevan"};
constexpr std::string_view kNameEndings[] = {"Traders",    "Enterprises", "Agencies",  "Distributors",   "& Sons",
                                             "Industries", "Stores",      "Marketing", "Retail Pvt Ltd", "Trading Co"};

struct UnitRow {
  std::string_view name, formal_name;
  int decimals;
};
// Simple units; the compound "Box of 12 Nos", which one item below uses, is built separately in
// add_masters.
constexpr UnitRow kUnits[] = {{"Nos", "Numbers", 0}, {"Pcs", "Pieces", 0}, {"Kgs", "Kilograms", 3},
                              {"Mtr", "Metres", 2},  {"Ltr", "Litres", 2}, {"Box", "Box", 0}};

struct StockGroupRow {
  std::string_view name, parent;
};
constexpr StockGroupRow kStockGroups[] = {{"Electronics", ""},
                                          {"Computer Accessories", "Electronics"},
                                          {"Stationery", ""},
                                          {"Hardware", ""},
                                          {"Packaging Material", ""}};

// `unit` must be a unit that add_masters creates, and `group` a name from kStockGroups. The rate
// is in rupees so that multiplying it by a percentage gives paise directly.
struct ItemRow {
  std::string_view name, group, unit;
  Paise rate;  // whole rupees
};
constexpr ItemRow kItems[] = {
    {"LED Monitor 24 inch", "Electronics", "Nos", 9'800},
    {"LED TV 43 inch", "Electronics", "Nos", 27'500},
    {"Bluetooth Speaker", "Electronics", "Nos", 2'400},
    {"Power Bank 10000mAh", "Electronics", "Nos", 1'150},
    {"Smart Watch", "Electronics", "Nos", 3'900},
    {"Wireless Mouse", "Computer Accessories", "Nos", 650},
    {"USB Keyboard", "Computer Accessories", "Nos", 780},
    {"HDMI Cable 1.5m", "Computer Accessories", "Nos", 320},
    {"USB-C Hub 7 in 1", "Computer Accessories", "Nos", 2'100},
    {"Laptop Bag", "Computer Accessories", "Pcs", 1'400},
    {"Webcam HD", "Computer Accessories", "Nos", 2'750},
    {"Pen Drive 64GB", "Computer Accessories", "Nos", 520},
    {"External HDD 1TB", "Computer Accessories", "Nos", 4'300},
    {"A4 Paper Ream", "Stationery", "Box", 1'650},
    {"Ball Pen Blue", "Stationery", "Box of 12 Nos", 96},
    {"Stapler", "Stationery", "Pcs", 180},
    {"Whiteboard Marker", "Stationery", "Pcs", 45},
    {"Register 200 Pages", "Stationery", "Nos", 120},
    {"File Folder", "Stationery", "Pcs", 35},
    {"Copper Wire 1.5mm", "Hardware", "Mtr", 28},
    {"PVC Pipe 1 inch", "Hardware", "Mtr", 65},
    {"Wall Putty", "Hardware", "Kgs", 38},
    {"Cement Bag 50kg", "Hardware", "Nos", 410},
    {"Paint White", "Hardware", "Ltr", 290},
    {"Door Hinge", "Hardware", "Pcs", 55},
    {"Corrugated Box Large", "Packaging Material", "Nos", 48},
    {"Bubble Wrap", "Packaging Material", "Mtr", 22},
    {"Packing Tape", "Packaging Material", "Nos", 40},
};

// The single source of chance for a company. The standard fixes what mt19937 yields for a seed,
// but not how its distributions use those values, so the distributions are avoided.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // Plain modulo keeps the sequence the same with every standard library.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    // Both ends are included: between(1, 3) takes a remainder of 0 to 2 and adds 1. `high` must
    // not be below `low`, or the divisor could become zero.
    return low + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(high - low + 1));
  }
  // chance(70) is true for draws of 1 to 70. chance(0) is never true but still uses up a draw.
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <class Range>
  auto& pick(Range& range) {
    // Returns a reference into the range, so a picked party's open bills can be changed in place.
    // The range must not be empty.
    return std::begin(range)[between(0, static_cast<std::int64_t>(std::size(range)) - 1)];
  }

 private:
  std::mt19937 engine_;
};

// The one step from whole paise to a decimal amount: -850000 becomes -8500.0. Sums are done before
// it, where they are exact.
Value rupees(Paise paise) { return Value::amount(static_cast<double>(paise) / 100); }

std::string date_of(std::int64_t day) {  // days after the first day of the year
  using namespace std::chrono;
  // Day 0 is 2024-04-01 and day 364 is 2025-03-31. The start date must agree with month_start and
  // with the company's books_from.
  const year_month_day date{sys_days{2024y / April / 1} + days{day}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// A new bill is due `credit_days` after its voucher's date.
Object bill(std::string_view name, std::string_view type, Paise amount, int credit_days = 0) {
  Object allocation;
  allocation.set("Name", Value::text(std::string(name)))
      .set("BillType", Value::text(std::string(type)))
      .set("Amount", rupees(amount));
  // A settling allocation leaves the credit period out, and one that is left out reads as 0 days
  // in the bill lists.
  if (credit_days > 0) allocation.set("BillCreditPeriod", Value::number(credit_days));
  return allocation;
}

// What sets one demo company's books apart; the vouchers are drawn the same way.
struct Profile {
  // The views and spans own nothing; they point at the constant tables above, which live as long
  // as the program.
  std::string_view company;
  std::string_view sales_series;  // a sales invoice's number follows it
  std::span<const FixedLedger> ledgers;
  // Must not be in `ledgers` as well, since add_masters adds it separately as the last ledger.
  std::string_view balancing_ledger;  // a capital account: takes up the difference of the opening balances
  // The first bank has a special part: drawings and the final settlement of suppliers are paid
  // from it.
  std::span<const std::string_view> banks;
  // Together they must not exceed the 400 names, as each party takes its own place in the name
  // list.
  int customers, suppliers;
  int party_opening_percent;  // how many parties have an opening balance
  // Of every hundred vouchers: sales up to the first figure, then purchases,
  // payments and receipts up to theirs; journals the rest.
  int sales_up_to, purchases_up_to, payments_up_to, receipts_up_to;
  int purchase_premium;  // percent of an item's rate that a purchase pays above a sale's
  // Taken from the first bank on each month's first day into this capital
  // account, when any.
  std::string_view drawings_ledger;
  Paise monthly_drawings;
  // On the year's last day every supplier's open bills are paid.
  bool settle_payables;
};

// The limits are cumulative: 35 in a hundred are sales, 20 purchases, 20 payments, 15 receipts,
// and the remaining 10 journals.
constexpr Profile kDemoProfile{
    .company = kDemoCompany,
    .sales_series = "MDT/24-25/",
    .ledgers = kFixedLedgers,
    .balancing_ledger = "Rajesh Mehta Capital A/c",
    .banks = kBanks,
    .customers = 160,
    .suppliers = 70,
    .party_opening_percent = 40,
    .sales_up_to = 35,
    .purchases_up_to = 55,
    .payments_up_to = 75,
    .receipts_up_to = 90,
    .purchase_premium = 0,
    .drawings_ledger = {},
    .monthly_drawings = 0,
    .settle_payables = false,
};

// Pays more for its goods than it sells them for, and its proprietor draws
// more than he put in: a loss for the year and the capital account in
// debit. Customers are slow to pay; the suppliers are paid off by the
// year's end.
constexpr Profile kLossMakingProfile{
    .company = kLossMakingCompany,
    .sales_series = "SST/",
    .ledgers = kTraderLedgers,
    .balancing_ledger = "Ramesh Shah Capital A/c",
    .banks = kTraderBanks,
    .customers = 40,
    .suppliers = 15,
    .party_opening_percent = 0,
    .sales_up_to = 28,
    .purchases_up_to = 52,
    .payments_up_to = 72,
    .receipts_up_to = 97,
    .purchase_premium = 10,
    .drawings_ledger = "Ramesh Shah Drawings A/c",
    .monthly_drawings = 1'25'000'00,
    .settle_payables = true,
};

// The number of days from the year's first day to the first of the month `months` after its first.
std::int64_t month_start(int months) {
  using namespace std::chrono;
  const sys_days first{2024y / April / 1};
  // Calendar months are added before days are counted, so month lengths and the turn of the year
  // come out right: month_start(1) is 30 and month_start(9), the first of January, is 275.
  return (sys_days{year_month_day{first} + std::chrono::months{months}} - first).count();
}

struct Party {
  std::string name;
  StateCode state;
  // Empty for a party without a registration; its ledger then gets no PartyGSTIN.
  std::string gstin;
  Paise opening = 0;
  // Unsettled bills, oldest first, as (name, amount). Amounts are positive for customers and
  // suppliers alike; whoever settles a bill supplies the sign.
  std::vector<std::pair<std::string, Paise>> open_bills;
};

// Holds one company while its books are drawn. Meant for a single add_to, which moves the vouchers
// out and leaves the postings and counters at their final values.
class DemoBooks {
 public:
  DemoBooks(const Profile& profile, std::uint32_t seed) : profile_(profile), random_(seed) {
    for (const auto stem : kNameStems) {
      for (const auto ending : kNameEndings) names_.push_back(fmt::format("{} {}", stem, ending));
    }
    // A shuffle written out with `random_`, because std::shuffle may use the generator differently
    // in each standard library. Stopping at 1 keeps the unsigned index from wrapping round.
    for (auto i = names_.size() - 1; i > 0; --i) {
      std::swap(names_[i], names_[static_cast<std::size_t>(random_.between(0, static_cast<std::int64_t>(i)))]);
    }
    // Customers take the first names and suppliers the ones after them, so no two parties share a
    // name and their postings stay apart. The sign makes customers' openings debits and suppliers'
    // credits.
    customers_ = parties(profile_.customers, 0, -1);
    suppliers_ = parties(profile_.suppliers, profile_.customers, 1);
  }

  void add_to(TallyStandin& tally, int voucher_count) {
    std::vector<std::int64_t> days;
    for (int i = 0; i < voucher_count; ++i) days.push_back(random_.between(0, 364));
    // Vouchers must be drawn in date order: payments and receipts settle bills that earlier
    // invoices left open, and the cash check needs the balance as of that day. Sorting also makes
    // voucher numbers rise with the dates.
    std::sort(days.begin(), days.end());
    int months_drawn = 0;
    for (const auto day : days) {
      // Catches up on every month begun by this voucher's day. With vouchers on days 3 and 65, the
      // drawings of day 0 come before the first, and those of days 30 and 61 before the second. A
      // month that begins after the last voucher gets none.
      for (; profile_.monthly_drawings > 0 && months_drawn < 12 && month_start(months_drawn) <= day; ++months_drawn) {
        drawings(month_start(months_drawn));
      }
      // One draw decides the kind: in the demo profile 36 to 55 is a purchase and 91 to 100 a
      // journal.
      const auto kind = random_.between(1, 100);
      if (kind <= profile_.sales_up_to) {
        invoice(day, true);
      } else if (kind <= profile_.purchases_up_to) {
        invoice(day, false);
      } else if (kind <= profile_.payments_up_to) {
        payment(day);
      } else if (kind <= profile_.receipts_up_to) {
        receipt(day);
      } else {
        journal(day);
      }
    }
    // Dated the last drawn day, so that the vouchers stay in date order. Without vouchers there
    // are no open bills, and nothing is paid.
    if (profile_.settle_payables) settle_payables(days.empty() ? 0 : days.back());
    const auto company = std::string(profile_.company);
    // Has to follow all the drawing, as each ledger's closing balance is read from `movement_`,
    // and to precede the vouchers, as it is what registers the company.
    add_masters(tally, company);
    for (auto& voucher : vouchers_) tally.add_object(company, "Voucher", std::move(voucher));
  }

 private:
  std::vector<Party> parties(int count, int first_name, int sign) {
    std::vector<Party> list;
    for (int i = 0; i < count; ++i) {
      // The state is drawn before the GSTIN, which begins with that state's code.
      Party party{names_[static_cast<std::size_t>(first_name + i)], random_.pick(kStates), {}, 0, {}};
      if (random_.chance(80)) {
        std::string pan;
        for (int k = 0; k < 5; ++k) pan += static_cast<char>('A' + random_.between(0, 25));
        pan += fmt::format("{:04}", random_.between(0, 9999));
        pan += static_cast<char>('A' + random_.between(0, 25));
        // Two digits of state code, ten characters of `pan`, "1Z" and a digit make 15 characters.
        party.gstin = fmt::format("{}{}1Z{}", party.state.code, pan, random_.between(0, 9));
      }
      // Between Rs 5,000 and Rs 5,00,000, turned into paise. These openings are plain balances
      // without bills, so payments and receipts do not settle them.
      if (random_.chance(profile_.party_opening_percent)) party.opening = sign * random_.between(5'000, 5'00'000) * 100;
      list.push_back(std::move(party));
    }
    return list;
  }

  // Builds a ledger line and posts it to `movement_` in the same step. Each line built must
  // therefore go into a voucher exactly once, or the closing balances will not match the vouchers.
  Object entry(std::string_view ledger, Paise amount, bool party = false) {
    movement_[std::string(ledger)] += amount;
    Object line;
    line.set("LedgerName", Value::text(std::string(ledger)))
        .set("Amount", rupees(amount))
        .set("IsDeemedPositive", Value::logical(amount < 0))
        .set("IsPartyLedger", Value::logical(party));
    return line;
  }

  // Adds a voucher with every flag off and returns a reference for the caller to fill in. The
  // reference stays valid when another voucher is added, because a deque does not move its
  // elements when it grows at the end.
  Object& voucher(std::string_view type, std::int64_t day, std::string number) {
    auto& voucher = vouchers_.emplace_back();
    voucher.set("Date", Value::date(date_of(day)))
        .set("VoucherTypeName", Value::text(std::string(type)))
        .set("VoucherNumber", Value::text(std::move(number)))
        .set("IsInvoice", Value::logical(false))
        .set("IsCancelled", Value::logical(false))
        .set("IsOptional", Value::logical(false));
    return voucher;
  }

  // A sales (outward, party debited) or purchase (inward, party credited)
  // invoice: items with their sales or purchase ledger, GST and rounding.
  void invoice(std::int64_t day, bool sales) {
    // Taken by reference, as the new bill is added to this party at the end.
    auto& party = random_.pick(sales ? customers_ : suppliers_);
    const bool local = party.state.name == kHomeState;
    // The party's line uses the opposite sign, so the voucher's postings add up to zero.
    const Paise sign = sales ? 1 : -1;  // credit for sales lines, debit for purchase lines
    const auto number =
        sales ? fmt::format("{}{:04}", profile_.sales_series, ++sales_number_) : std::to_string(++purchase_number_);
    // A customer's bill carries our invoice number; a supplier's carries one of its own. The
    // purchase counter was raised just above and makes that name unique even if the drawn part
    // repeats.
    const auto bill_name = sales ? number : fmt::format("INV/{}/{}", random_.between(100, 999), purchase_number_);
    auto& v = voucher(sales ? "Sales" : "Purchase", day, number);
    v.set("PartyLedgerName", Value::text(party.name))
        .set("PlaceOfSupply", Value::text(std::string(sales ? party.state.name : kHomeState)))
        .set("IsInvoice", Value::logical(true));
    // A purchase carries the supplier's bill as its reference in every case and makes no draw
    // here; about three sales in ten carry an order number.
    if (!sales || random_.chance(30)) {
      // The reference is up to ten days older than the voucher, but is held at day 0 so that it
      // does not fall before the books begin.
      v.set("Reference", Value::text(sales ? fmt::format("PO-{}", random_.between(1000, 9999)) : bill_name))
          .set("ReferenceDate", Value::date(date_of(std::max<std::int64_t>(0, day - random_.between(0, 10)))));
    }
    const std::string_view account = sales ? (local ? "Sales - Local (GST 18%)" : "Sales - Interstate (GST 18%)")
                                           : (local ? "Purchase - Local (GST 18%)" : "Purchase - Interstate (GST 18%)");
    Paise subtotal = 0;
    // One to three lines, and the same item may be drawn twice.
    for (auto n = random_.between(1, 3); n > 0; --n) {
      const auto& item = random_.pick(kItems);
      const auto quantity = static_cast<double>(random_.between(1, 20));
      // in paise: rupees * percent
      const Paise rate = item.rate * (random_.between(95, 110) + (sales ? 0 : profile_.purchase_premium));
      // For a 650 rupee item at 102 percent the rate is 66,300 paise, or Rs 663.00, and four of
      // them come to 2,65,200 paise. A purchase premium of 10 makes that rate 72,800. Quantities
      // are whole numbers, so the cast loses nothing.
      const Paise amount = static_cast<Paise>(quantity) * rate;
      Object line;
      // Goods going out have negative quantities. The sales or purchase ledger is posted through
      // the line's AccountingAllocations and not in AllLedgerEntries, so a reader of the ledger
      // entries alone does not see it.
      line.set("StockItemName", Value::text(std::string(item.name)))
          .set("ActualQty", Value::quantity(sales ? -quantity : quantity, std::string(item.unit)))
          .set("BilledQty", Value::quantity(sales ? -quantity : quantity, std::string(item.unit)))
          .set("Rate", Value::text(fmt::format("{}.{:02}/{}", rate / 100, rate % 100, item.unit)))
          .set("Amount", rupees(sign * amount))
          .set("IsDeemedPositive", Value::logical(!sales))
          .add("AccountingAllocations", entry(account, sign * amount));
      v.add("AllInventoryEntries", std::move(line));
      subtotal += amount;
    }
    // Rounds half a paisa up: 9 percent of 2,65,250 is 23,872.5, which gives 23,873.
    const auto tax = [&](int percent) { return (subtotal * percent + 50) / 100; };
    // The rounded half is doubled so that the total matches the two tax lines below. For 2,65,250
    // that is 47,746, while tax(18) would give 47,745 and leave the voucher a paisa out.
    const Paise taxes = local ? 2 * tax(9) : tax(18);
    // Rounds to the nearest rupee, fifty paise upwards: 3,12,996 paise become 3,13,000.
    const Paise total = (subtotal + taxes + 50) / 100 * 100;
    auto party_line = entry(party.name, -sign * total, true);
    // The bill covers the whole party amount. Its name and party are what later settlements are
    // matched on.
    party_line.add("BillAllocations", bill(bill_name, "New Ref", -sign * total, sales ? 30 : 45));
    v.add("AllLedgerEntries", std::move(party_line));
    const std::string_view side = sales ? "Output" : "Input";
    if (local) {
      v.add("AllLedgerEntries", entry(fmt::format("{} CGST", side), sign * tax(9)));
      v.add("AllLedgerEntries", entry(fmt::format("{} SGST", side), sign * tax(9)));
    } else {
      v.add("AllLedgerEntries", entry(fmt::format("{} IGST", side), sign * tax(18)));
    }
    // The paise gained or lost by rounding, 4 in the example above, bring the voucher back to
    // zero. An exact total gets no line.
    if (total != subtotal + taxes) v.add("AllLedgerEntries", entry("Rounding Off", sign * (total - subtotal - taxes)));
    // Remembered as a positive amount at the end of the list, so that the front stays the oldest
    // bill.
    party.open_bills.emplace_back(bill_name, total);
  }

  // Settles a supplier's oldest bill, or pays an expense.
  void payment(std::int64_t day) {
    auto& v = voucher("Payment", day, std::to_string(++payment_number_));
    const auto& bank = random_.pick(profile_.banks);
    // Bank and supplier are drawn even if the payment turns out to be a cash expense.
    auto& supplier = random_.pick(suppliers_);
    // With no open bill the test stops before chance, so no draw is made for it.
    if (!supplier.open_bills.empty() && random_.chance(70)) {
      // This is a copy, which the next line needs: erasing the bill would leave a reference to it
      // dangling.
      const auto [name, amount] = supplier.open_bills.front();
      supplier.open_bills.erase(supplier.open_bills.begin());
      // Debits the supplier, which cancels the credit left by the invoice; the bank is credited
      // with the same amount.
      auto line = entry(supplier.name, -amount, true);
      line.add("BillAllocations", bill(name, "Agst Ref", -amount));
      v.set("PartyLedgerName", Value::text(supplier.name)).set("Narration", Value::text("Paid by NEFT"));
      v.add("AllLedgerEntries", std::move(line));
      v.add("AllLedgerEntries", entry(bank, amount));
      return;
    }
    const auto& expense = random_.pick(kExpenses);
    const Paise amount = random_.between(500, 50'000) * 100;
    // Expenses below Rs 5,000 are paid in cash. A cheque number is drawn only for the others,
    // whose narration holds a line break.
    const bool cash = amount < 5'000'00;
    v.set("Narration", Value::text(cash ? fmt::format("Being {} paid in cash", expense)
                                        : fmt::format("Being {} paid\r\nvide cheque no. {:06}", expense,
                                                      random_.between(1, 999'999))));
    v.add("AllLedgerEntries", entry(expense, -amount));
    v.add("AllLedgerEntries", entry(cash ? std::string_view("Cash") : bank, amount));
    // Payments raise the movement of "Cash", so opening minus movement is what is left. From Rs
    // 8,500, payments of 4,900 and 4,000 leave -400, and the withdrawal makes it 19,600. One
    // withdrawal of 20,000 is enough, because a single cash payment stays under 5,000.
    if (cash && opening_of("Cash") - movement_["Cash"] < 0) withdraw_cash(day, bank);
  }

  // The proprietor's drawings for the month, by cheque.
  void drawings(std::int64_t day) {
    auto& v = voucher("Payment", day, std::to_string(++payment_number_));
    v.set("Narration", Value::text("Drawings for household expenses"));
    // Debits a ledger separate from the balancing capital account, so the drawings can be seen on
    // their own.
    v.add("AllLedgerEntries", entry(profile_.drawings_ledger, -profile_.monthly_drawings));
    v.add("AllLedgerEntries", entry(profile_.banks.front(), profile_.monthly_drawings));
  }

  // Pays each supplier's open bills, all in one payment.
  void settle_payables(std::int64_t day) {
    for (auto& supplier : suppliers_) {
      // A supplier who is owed nothing on bills gets no empty voucher.
      if (supplier.open_bills.empty()) continue;
      auto& v = voucher("Payment", day, std::to_string(++payment_number_));
      v.set("PartyLedgerName", Value::text(supplier.name))
          .set("Narration", Value::text("Paid in full at the year's end"));
      Paise total = 0;
      for (const auto& [name, amount] : supplier.open_bills) total += amount;
      // One line for the whole amount, with an allocation for each bill under it that together add
      // up to the line. Bills from professional fees are paid here along with those from
      // purchases.
      auto line = entry(supplier.name, -total, true);
      for (const auto& [name, amount] : supplier.open_bills)
        line.add("BillAllocations", bill(name, "Agst Ref", -amount));
      supplier.open_bills.clear();
      v.add("AllLedgerEntries", std::move(line));
      v.add("AllLedgerEntries", entry(profile_.banks.front(), total));
    }
  }

  // A fixed ledger's opening debit, positive.
  Paise opening_of(std::string_view ledger) const {
    // The profile's table must hold the ledger, as the result is used without a check; "Cash" and
    // "Computers" are in both tables.
    return -std::find_if(profile_.ledgers.begin(), profile_.ledgers.end(), [&](const FixedLedger& fixed) {
              return fixed.name == ledger;
            })->opening;
  }

  // Keeps cash in hand from going below nothing.
  void withdraw_cash(std::int64_t day, std::string_view bank) {
    auto& v = voucher("Contra", day, std::to_string(++contra_number_));
    v.set("Narration", Value::text("Cash withdrawn for petty expenses"));
    // Entered after the payment that needed it and on the same day, so cash is below nothing
    // between the two vouchers but not at the end of the day.
    v.add("AllLedgerEntries", entry("Cash", -20'000'00));
    v.add("AllLedgerEntries", entry(bank, 20'000'00));
  }

  // Collects a customer's oldest bill, or books interest on the deposit.
  void receipt(std::int64_t day) {
    auto& v = voucher("Receipt", day, std::to_string(++receipt_number_));
    const auto& bank = random_.pick(profile_.banks);
    auto& customer = random_.pick(customers_);
    // Early in the year many customers have no bill yet, so interest takes the place of a
    // collection and the receipt still has its two lines.
    if (customer.open_bills.empty()) {
      const Paise interest = random_.between(1'000, 9'000) * 100;
      v.set("Narration", Value::text("Interest on fixed deposit"));
      v.add("AllLedgerEntries", entry(bank, -interest));
      v.add("AllLedgerEntries", entry("Interest Received", interest));
      return;
    }
    // Copied before the erase, as in payment.
    const auto [name, amount] = customer.open_bills.front();
    customer.open_bills.erase(customer.open_bills.begin());
    v.set("PartyLedgerName", Value::text(customer.name)).set("Narration", Value::text("Received against invoice"));
    v.add("AllLedgerEntries", entry(bank, -amount));
    // Credits the customer by the whole bill, which brings it to exactly zero in the bill lists.
    auto line = entry(customer.name, amount, true);
    line.add("BillAllocations", bill(name, "Agst Ref", amount));
    v.add("AllLedgerEntries", std::move(line));
  }

  void journal(std::int64_t day) {
    auto& v = voucher("Journal", day, std::to_string(++journal_number_));
    // Drawn before the choice of kind, so the depreciation case uses up this draw as well, though
    // it works out its own amount.
    const Paise amount = random_.between(2'000, 80'000) * 100;
    switch (random_.between(0, 2)) {
      case 0:
        v.set("Narration", Value::text("Salary provision for the month"));
        v.add("AllLedgerEntries", entry("Salaries", -amount));
        v.add("AllLedgerEntries", entry("Salary Payable", amount));
        break;
      case 1: {
        // On the written-down value, so that the computers never go below nothing.
        const Paise depreciation = (opening_of("Computers") - movement_["Computers"]) / 100;
        v.set("Narration", Value::text("Depreciation on computers"));
        // One percent of what is left: computers opening at Rs 3,10,000 lose 3,100 the first time,
        // then 3,069, one percent of 3,06,900.
        v.add("AllLedgerEntries", entry("Depreciation", -depreciation));
        v.add("AllLedgerEntries", entry("Computers", depreciation));
        break;
      }
      default: {
        // Professional fees with 10% TDS; the supplier is owed the rest.
        auto& supplier = random_.pick(suppliers_);
        // The journal number makes the name unique, and the prefix keeps it apart from the "INV/"
        // names of purchases.
        const auto bill_name = fmt::format("JV/{}", journal_number_);
        // Amounts are whole rupees, so a tenth is exact in paise: fees of Rs 12,000 give 1,200 of
        // tax and leave 10,800 owed to the supplier.
        const Paise tds = amount / 10;
        v.set("Narration", Value::text("Professional fees, TDS u/s 194J"))
            .set("PartyLedgerName", Value::text(supplier.name));
        v.add("AllLedgerEntries", entry("Professional Fees", -amount));
        v.add("AllLedgerEntries", entry("TDS Payable - 194J", tds));
        auto line = entry(supplier.name, amount - tds, true);
        line.add("BillAllocations", bill(bill_name, "New Ref", amount - tds, 15));
        v.add("AllLedgerEntries", std::move(line));
        // Puts the net amount among the supplier's open bills, where payment and settle_payables
        // find it like a purchase.
        supplier.open_bills.emplace_back(bill_name, amount - tds);
      }
    }
  }

  void add_masters(TallyStandin& tally, const std::string& company) {
    // The books open on the day that date_of counts from, so no voucher falls before them.
    tally.add_company({.name = company, .guid = {}, .books_from = "2024-04-01", .open = true});
    for (const auto& g : kGroups) {
      Object object;
      object.set("Name", Value::text(std::string(g.name)))
          .set("Parent", Value::text(std::string(g.parent)))
          .set("_PrimaryGroup", Value::text(std::string(primary_group(g.name))))
          .set("IsRevenue", Value::logical(g.revenue))
          .set("IsDeemedPositive", Value::logical(g.debit_nature))
          .set("AffectsGrossProfit", Value::logical(g.affects_gross_profit));
      tally.add_object(company, "Group", std::move(object));
    }

    // Running sum of all opening balances, which the last ledger cancels.
    Paise openings = 0;
    // Adds one ledger and its opening to the sum. `party` is null for ledgers that are not
    // customers or suppliers, which turns bill-wise tracking off and leaves out the mailing
    // details.
    const auto add_ledger = [&](std::string_view name, std::string_view parent, Paise opening, const Party* party) {
      openings += opening;
      const auto& own = group(parent);
      const auto& primary = group(primary_group(parent));
      Object object;
      // Closing is opening plus everything entry posted; a ledger that no voucher touched gets a
      // movement of zero from the map, so it closes as it opened.
      object.set("Name", Value::text(std::string(name)))
          .set("Parent", Value::text(std::string(parent)))
          .set("_PrimaryGroup", Value::text(std::string(primary.name)))
          .set("IsRevenue", Value::logical(primary.revenue))
          .set("IsDeemedPositive", Value::logical(own.debit_nature))
          .set("OpeningBalance", rupees(opening))
          .set("ClosingBalance", rupees(opening + movement_[std::string(name)]))
          .set("IsBillWiseOn", Value::logical(party != nullptr))
          .set("IsCostCentresOn", Value::logical(primary.revenue));
      if (party) {
        object.set("MailingName", Value::text(party->name))
            .set("LedStateName", Value::text(std::string(party->state.name)));
        if (!party->gstin.empty()) object.set("PartyGSTIN", Value::text(party->gstin));
      }
      tally.add_object(company, "Ledger", std::move(object));
    };
    for (const auto& ledger : profile_.ledgers) add_ledger(ledger.name, ledger.group, ledger.opening, nullptr);
    for (const auto& party : customers_) add_ledger(party.name, "Sundry Debtors", party.opening, &party);
    for (const auto& party : suppliers_) add_ledger(party.name, "Sundry Creditors", party.opening, &party);
    // Has to come last, when the sum is complete. The trader's openings add up to a debit of Rs
    // 7,65,000, so its capital account opens with that much in credit. No voucher posts to this
    // ledger, so it also closes there.
    add_ledger(profile_.balancing_ledger, "Capital Account", -openings, nullptr);

    // Must contain each type that voucher is called with, because statistics_answer throws for a
    // voucher of an unknown type. The two note types have no vouchers and are counted as zero.
    for (const std::string_view type :
         {"Sales", "Purchase", "Payment", "Receipt", "Journal", "Contra", "Credit Note", "Debit Note"}) {
      const bool stock = type == "Sales" || type == "Purchase" || type == "Credit Note" || type == "Debit Note";
      Object object;
      object.set("Name", Value::text(std::string(type)))
          .set("Parent", Value::text(std::string(type)))
          .set("NumberingMethod", Value::text("Automatic"))
          .set("AffectsStock", Value::logical(stock))
          .set("IsActive", Value::logical(true));
      tally.add_object(company, "VoucherType", std::move(object));
    }

    for (const auto& unit : kUnits) {
      Object object;
      object.set("Name", Value::text(std::string(unit.name)))
          .set("OriginalName", Value::text(std::string(unit.formal_name)))
          .set("IsSimpleUnit", Value::logical(true))
          .set("DecimalPlaces", Value::number(unit.decimals));
      tally.add_object(company, "Unit", std::move(object));
    }
    // One box holds twelve pieces. The name has to match the unit of the item that is sold by it.
    Object compound;
    compound.set("Name", Value::text("Box of 12 Nos"))
        .set("IsSimpleUnit", Value::logical(false))
        .set("BaseUnits", Value::text("Box"))
        .set("AdditionalUnits", Value::text("Nos"))
        .set("Conversion", Value::number(12));
    tally.add_object(company, "Unit", std::move(compound));

    for (const auto& [name, parent] :
         std::initializer_list<std::pair<std::string_view, std::string_view>>{{"Main Location", ""},
                                                                              {"Bhiwandi Warehouse", ""},
                                                                              {"Damaged Stock", "Bhiwandi Warehouse"},
                                                                              {"Andheri Showroom", ""}}) {
      Object object;
      object.set("Name", Value::text(std::string(name))).set("Parent", Value::text(std::string(parent)));
      tally.add_object(company, "Godown", std::move(object));
    }
    for (const auto& stock_group : kStockGroups) {
      Object object;
      object.set("Name", Value::text(std::string(stock_group.name)))
          .set("Parent", Value::text(std::string(stock_group.parent)));
      tally.add_object(company, "StockGroup", std::move(object));
    }
    for (const auto& item : kItems) {
      // The last draws of all, made after the vouchers, so a different voucher count also changes
      // the opening stock.
      const auto quantity = static_cast<double>(random_.between(0, 200));
      const Paise opening_rate = item.rate * 90;  // in paise: 90% of the selling rate
      Object object;
      // A 650 rupee item opens at 58,500 paise, shown as "585.00/Nos"; forty of them are worth Rs
      // 23,400, stored as a negative amount because stock is a debit.
      object.set("Name", Value::text(std::string(item.name)))
          .set("Parent", Value::text(std::string(item.group)))
          .set("BaseUnits", Value::text(std::string(item.unit)))
          .set("OpeningBalance", Value::quantity(quantity, std::string(item.unit)))
          .set("OpeningRate",
               Value::text(fmt::format("{}.{:02}/{}", opening_rate / 100, opening_rate % 100, item.unit)))
          .set("OpeningValue", rupees(-static_cast<Paise>(quantity) * opening_rate));
      tally.add_object(company, "StockItem", std::move(object));
    }
    for (const auto& [name, parent] :
         std::initializer_list<std::pair<std::string_view, std::string_view>>{{"Head Office", ""},
                                                                              {"Mumbai Branch", ""},
                                                                              {"Pune Branch", ""},
                                                                              {"Sales Team", ""},
                                                                              {"Sales Team - West", "Sales Team"},
                                                                              {"Warehouse", ""}}) {
      Object object;
      object.set("Name", Value::text(std::string(name)))
          .set("Parent", Value::text(std::string(parent)))
          .set("Category", Value::text("Primary Cost Category"));
      tally.add_object(company, "CostCentre", std::move(object));
    }
  }

  // A reference, so the profile must outlive this object; both profiles are constants of this
  // file.
  const Profile& profile_;
  Random random_;
  // In shuffled order; parties take their names from it by position.
  std::vector<std::string> names_;
  std::vector<Party> customers_;
  std::vector<Party> suppliers_;
  std::deque<Object> vouchers_;            // a voucher stays in place while the next is added
  std::map<std::string, Paise> movement_;  // per ledger, debit negative
  // One counter for each voucher type, raised before use, so numbering starts at 1 and has no
  // gaps.
  int sales_number_ = 0, purchase_number_ = 0, payment_number_ = 0, receipt_number_ = 0, journal_number_ = 0,
      contra_number_ = 0;
};

}  // namespace

// The builder lives for this one statement; what remains afterwards is what it handed to `tally`.
// With a count of zero the company gets its masters and no vouchers.
void add_demo_company(TallyStandin& tally, std::uint32_t seed, int vouchers) {
  DemoBooks(kDemoProfile, seed).add_to(tally, vouchers);
}

// Takes the same path with the other profile, so monthly drawings and the final settlement of
// suppliers come on top of the drawn vouchers, and the books hold more than `vouchers` of them.
void add_loss_making_company(TallyStandin& tally, std::uint32_t seed, int vouchers) {
  DemoBooks(kLossMakingProfile, seed).add_to(tally, vouchers);
}

}  // namespace morvane::standins
