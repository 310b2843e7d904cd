/*
 * Works out what is left of each party's bills and writes the four bill lists from that. bills_of
 * walks the vouchers once and nets all allocations that share a party and a bill name;
 * bill_list_answer then sorts the bills by date, drops the settled ones and, for the overdue
 * lists, those not yet late. Lateness is measured against the last counted voucher's date and not
 * the clock, so the same books give the same answer on any day.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "core/text.hpp"
#include "tally/book_reports.hpp"
#include "tally/book_values.hpp"
#include "tally/line_answer.hpp"

namespace morvane::standins {
namespace {

using books::Paise;
using Day = std::chrono::sys_days;

Day day_of(std::string_view iso) {
  int year = 0;
  unsigned month = 0, day = 0;
  // The copy gives sscanf the terminated string it needs, which a string_view does not promise. %u
  // reads decimal, so "08" is 8.
  std::sscanf(std::string(iso).c_str(), "%d-%u-%u", &year, &month, &day);
  return Day{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
}

// A date as Tally writes it in a report: 1-Apr-2024.
std::string date_text(Day day) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::year_month_day date{day};
  return fmt::format("{}-{}-{}", static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()));
}

// One bill of one party; `amount` is the signed sum of its allocations, debit negative, and
// reaches zero when the bill is settled.
struct OpenBill {
  std::string party;
  std::string name;
  Day date;
  Day due;
  Paise amount = 0;
};

// Every bill of the parties under `group`, with what is left of it, in the
// order the bills were made.
std::vector<OpenBill> bills_of(const Books& books, const std::string& group) {
  const books::Tree tree(books);
  std::vector<OpenBill> bills;
  // Holds positions in `bills` and not pointers, since push_back may move the elements. The party
  // is part of the key because two parties may use the same bill name.
  std::map<std::pair<std::string, std::string>, std::size_t> index;  // (party, bill name)
  for (const auto& voucher : books.vouchers) {
    if (!books::counts(voucher)) continue;
    const Day date = day_of(books::text_of(voucher, "Date"));
    for (const auto& entry : books::entries(voucher, "AllLedgerEntries")) {
      const auto party = books::text_of(entry, "LedgerName");
      // Leaves out the voucher's other lines, such as bank and tax, and takes in parties in
      // subgroups of `group`.
      if (!tree.under(party, group)) continue;
      for (const auto& allocation : books::entries(entry, "BillAllocations")) {
        const auto name = books::text_of(allocation, "Name");
        // On a new key the stored position is the current size, which is where push_back puts the
        // bill; on a known key the old position stays.
        const auto [at, added] = index.try_emplace({party, name}, bills.size());
        if (added) {
          // The first allocation met sets the bill's dates. Without a credit period this is 0
          // days, so the bill is due on its voucher's date.
          const auto credit_days = std::chrono::days{std::lround(books::number_of(allocation, "BillCreditPeriod"))};
          bills.push_back({party, name, date, date + credit_days, 0});
        }
        // The sign does the settling, whatever the allocation's type: -1,18,000 followed by
        // +50,000 leaves -68,000.
        bills[at->second].amount += books::paise_of(allocation, "Amount");
      }
    }
  }
  return bills;
}

// The date Tally reports on: that of the last voucher.
Day report_date(const Books& books) {
  Day last{};
  for (const auto& voucher : books.vouchers) {
    // Passes over the same vouchers as bills_of, so if no date is found here there are no bills to
    // compare with it either.
    if (books::counts(voucher)) last = std::max(last, day_of(books::text_of(voucher, "Date")));
  }
  return last;
}

}  // namespace

std::optional<BillList> bill_list_named(std::string_view report) {
  const auto name = core::to_lower_unicode(report);
  if (name == "bills payable") return BillList::bills_payable;
  if (name == "bills receivable") return BillList::bills_receivable;
  if (name == "overdue payables") return BillList::overdue_payables;
  if (name == "overdue receivables") return BillList::overdue_receivables;
  return std::nullopt;
}

std::string bill_list_answer(BillList list, const Books& books) {
  // The four lists are two independent choices: whose bills, and whether late ones alone are
  // wanted.
  const bool payable = list == BillList::bills_payable || list == BillList::overdue_payables;
  const bool overdue_only = list == BillList::overdue_payables || list == BillList::overdue_receivables;
  auto bills = bills_of(books, payable ? "Sundry Creditors" : "Sundry Debtors");
  // A stable sort keeps bills of the same date in the order of their vouchers.
  std::stable_sort(bills.begin(), bills.end(), [](const OpenBill& a, const OpenBill& b) { return a.date < b.date; });
  const Day today = report_date(books);

  LineAnswer answer;
  for (const auto& bill : bills) {
    // A bill due on 1 May is 10 days late on 11 May; one due on the report date gives 0 and is not
    // overdue.
    const auto late = (today - bill.due).count();
    // Amounts are whole paise, so a settled bill is exactly zero.
    if (bill.amount == 0 || (overdue_only && late <= 0)) continue;
    answer.open("BILLFIXED");
    answer.value("BILLDATE", date_text(bill.date));
    answer.value("BILLREF", bill.name);
    answer.value("BILLPARTY", bill.party);
    answer.close("BILLFIXED");
    answer.value("BILLCL", books::shown_amount(bill.amount));
    answer.value("BILLDUE", date_text(bill.due));
    // Days overdue; a bill not yet due shows none.
    answer.value("BILLOVERDUE", late > 0 ? std::to_string(late) : std::string());
  }
  return answer.finish();
}

}  // namespace morvane::standins
