/*
 * Turns one company's objects into two text reports, a count of vouchers and masters and a list of
 * principal groups and ratios. Both answers fetch objects by type through the `objects` callback,
 * work out plain numbers first, and then write them through a LineAnswer in a fixed order. Amounts
 * stay in whole paise with credit positive until the text helpers format them, and ratios are the
 * one place where floating point comes in. A ratio without a divisor travels as NaN from share to
 * figure_text, which turns it into empty text.
 */
#include "tally/analyses.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "tally/book_values.hpp"
#include "tally/line_answer.hpp"

namespace morvane::standins {
namespace {

using Paise = std::int64_t;  // credit positive, as the statements' figures

// The kinds of masters Tally's statistics count, in its order.
constexpr std::pair<std::string_view, std::string_view> kMasterKinds[] = {
    {"Groups", "Group"}, {"Ledgers", "Ledger"}, {"Cost Centres", "CostCentre"}, {"Voucher Types", "VoucherType"},
    {"Units", "Unit"},   {"Godowns", "Godown"}, {"Stock Groups", "StockGroup"}, {"Stock Items", "StockItem"},
};

// Counts are grouped as Tally shows them ("1,234").
void statistics_entry(LineAnswer& answer, std::string_view name, std::uint64_t direct, std::uint64_t cancelled) {
  answer.value("STATNAME", name);
  answer.open("STATVALUE");
  // `direct` already includes the cancelled vouchers: 1,234 vouchers with 12 of them cancelled
  // give "1,234" here and "(12cancelled)" below.
  answer.value("STATDIRECT", books::indian_digits(direct));
  // Tally notes cancelled vouchers only where there are some.
  answer.value("STATCANCELLED", cancelled > 0 ? fmt::format("({}cancelled)", books::indian_digits(cancelled)) : "");
  answer.close("STATVALUE");
}

// An amount as Tally shows it: Dr or Cr after it, nothing for none.
std::string amount_text(Paise paise) {
  if (paise == 0) return {};
  // indian_rupees drops the sign, so the suffix alone carries it: -12345600 paise become
  // "1,23,456.00 Dr".
  return fmt::format("{} {}", books::indian_rupees(paise), paise < 0 ? "Dr" : "Cr");
}

// A figure with two decimals, Tally's "(-)" before a negative one; nothing
// when it cannot be worked out (a divisor of nothing).
std::string figure_text(double value, std::string_view unit = {}) {
  // Catches the NaN that share returns; multiplying it by 100 or by a number of days leaves it
  // NaN, so callers need no check of their own.
  if (!std::isfinite(value)) return {};
  // Rounding comes before the sign test, so that -0.004 is shown as "0.00" and not as "(-)0.00".
  const double rounded = std::round(value * 100) / 100;
  return fmt::format("{}{:.2f}{}", rounded < 0 ? "(-)" : "", std::fabs(rounded), unit);
}

// Both amounts are in paise, so the unit cancels out and the result is a plain ratio.
double share(Paise part, Paise whole) {
  return whole == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(part) / static_cast<double>(whole);
}

std::chrono::sys_days day_of(std::string_view iso_date) {
  int year = 0;
  unsigned month = 0, day = 0;
  // The length is tested first and the chain stops at the first failure, so the fixed offsets are
  // not read from a shorter string.
  const bool read = iso_date.size() == 10 &&
                    std::from_chars(iso_date.data(), iso_date.data() + 4, year).ec == std::errc{} &&
                    std::from_chars(iso_date.data() + 5, iso_date.data() + 7, month).ec == std::errc{} &&
                    std::from_chars(iso_date.data() + 8, iso_date.data() + 10, day).ec == std::errc{};
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // The date is checked before it becomes a day count: "2024-02-30" reads as three numbers but is
  // refused here.
  if (!read || !date.ok()) throw std::invalid_argument(fmt::format("'{}' is not a date", iso_date));
  return date;
}

}  // namespace

std::optional<Analysis> analysis_named(std::string_view report) {
  const auto name = core::to_lower_unicode(report);
  if (name == "statistics") return Analysis::statistics;
  if (name == "ratio analysis") return Analysis::ratio_analysis;
  return std::nullopt;
}

std::string statistics_answer(const ObjectsOf& objects) {
  // Voucher types by name, as Tally lists them: {all, cancelled}.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> vouchers;
  // Indexing creates a zero pair for each type, so a type without vouchers still gets its line.
  for (const auto& type : objects("VoucherType")) vouchers[books::text_of(type, "Name")];
  for (const auto& voucher : objects("Voucher")) {
    const auto type = books::text_of(voucher, "VoucherTypeName");
    // Uses find, not indexing, because indexing would quietly add a line for an unknown type.
    const auto it = vouchers.find(type);
    if (it == vouchers.end()) {
      throw std::invalid_argument(fmt::format("A voucher is of the type '{}', which does not exist", type));
    }
    ++it->second.first;
    // A cancelled voucher is counted in both figures; optional vouchers are counted like the rest.
    if (books::flag_of(voucher, "IsCancelled")) ++it->second.second;
  }
  LineAnswer answer;
  for (const auto& [type, counts] : vouchers) statistics_entry(answer, type, counts.first, counts.second);
  for (const auto& [name, type] : kMasterKinds) {
    statistics_entry(answer, name, objects(type).size(), 0);
  }
  return answer.finish();
}

std::string ratio_analysis_answer(const ObjectsOf& objects, std::string_view books_from) {
  const auto figures = statement_figures(books_of(objects));
  // A group with no balance in the figures counts as zero, which leaves empty any ratio that
  // divides by it.
  const auto group = [&](std::string_view name) -> Paise {
    const auto it = figures.group_balances.find(name);
    return it == figures.group_balances.end() ? 0 : it->second;
  };
  // Debit balances as positive figures, credit balances as positive figures.
  const Paise current_assets = -group("Current Assets"), current_liabilities = group("Current Liabilities");
  const Paise stock = -group("Stock-in-Hand"), sales = group("Sales Accounts");
  // Positive when assets exceed liabilities: assets of 300 and liabilities of 200 give 100, which
  // is negated again below so that it is shown as "Dr".
  const Paise working_capital = current_assets - current_liabilities;
  const Paise profit = figures.profit;
  const Paise equity = group("Capital Account") + profit;

  // Starting from the first day of the books keeps the period at one day when there are no
  // vouchers, and a voucher dated earlier cannot shorten it.
  auto last = day_of(books_from);
  for (const auto& voucher : objects("Voucher")) {
    if (const auto date = books::text_of(voucher, "Date"); !date.empty()) last = std::max(last, day_of(date));
  }
  // Both end days belong to the period: 1 April to 30 April is a difference of 29, so 30 days.
  const auto days = (last - day_of(books_from)).count() + 1;

  // Figures made positive above are negated again for amount_text, which expects credit positive.
  // With sales of 1,000 and a profit of 250, nett profit is "25.00 %" and operating cost "75.00
  // %"; debtors of 200 over 365 days give "73.00 days".
  const std::pair<std::string_view, std::string> lines[] = {
      {"Working Capital", amount_text(-working_capital)},
      {"Cash-in-Hand", amount_text(group("Cash-in-Hand"))},
      {"Bank Accounts", amount_text(group("Bank Accounts"))},
      {"Bank OD A/c", amount_text(group("Bank OD A/c"))},
      {"Sundry Debtors", amount_text(group("Sundry Debtors"))},
      {"Sundry Creditors", amount_text(group("Sundry Creditors"))},
      {"Sales Accounts", amount_text(sales)},
      {"Purchase Accounts", amount_text(group("Purchase Accounts"))},
      {"Stock-in-Hand", amount_text(-stock)},
      {"Nett Profit", amount_text(profit)},
      {"Wkg. Capital Turnover", figure_text(share(sales, working_capital))},
      {"Inventory Turnover", figure_text(share(sales, stock))},
      {"Current Ratio", figure_text(share(current_assets, current_liabilities), " : 1")},
      {"Quick Ratio", figure_text(share(current_assets - stock, current_liabilities), " : 1")},
      {"Debt/Equity Ratio", figure_text(share(group("Loans (Liability)"), equity), " : 1")},
      {"Gross Profit %", figure_text(100 * share(figures.gross_profit, sales), " %")},
      {"Nett Profit %", figure_text(100 * share(profit, sales), " %")},
      {"Operating Cost %", figure_text(100 * share(sales - profit, sales), " %")},
      {"Recv. Turnover in days",
       figure_text(static_cast<double>(days) * share(-group("Sundry Debtors"), sales), " days")},
      {"Return on Investment %", figure_text(100 * share(profit, equity), " %")},
      {"Return on Wkg. Capital %", figure_text(100 * share(profit, working_capital), " %")},
  };
  LineAnswer answer;
  // The answer is a flat run of name and value pairs, so the order of `lines` is the order of the
  // report.
  for (const auto& [name, value] : lines) {
    answer.value("RATIONAME", name);
    answer.value("RATIOVALUE", value);
  }
  return answer.finish();
}

}  // namespace morvane::standins
