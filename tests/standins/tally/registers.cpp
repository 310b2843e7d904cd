/*
 * Totals a company's vouchers into twelve monthly figures and writes them as the tagged lines of a
 * cash flow, sales register or purchase register. register_named picks the report, and
 * register_answer chooses how to total: account_months takes certain voucher types and one account
 * group, cash_months takes movements of cash and bank. Both fill an array whose slot 0 is the
 * month the books begin in, and answer_of prints that array. No state is kept between calls.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <initializer_list>

#include "core/text.hpp"
#include "tally/book_reports.hpp"
#include "tally/book_values.hpp"
#include "tally/line_answer.hpp"

namespace morvane::standins {
namespace {

using books::Paise;

constexpr std::array<std::string_view, 12> kMonthNames{"January",   "February", "March",    "April",
                                                       "May",       "June",     "July",     "August",
                                                       "September", "October",  "November", "December"};

// The caller must make sure that at + length lies within the date. Text that does not start with a
// digit gives 0; "2024-04-01" at 5 for 2 gives 4.
int number_at(std::string_view date, std::size_t at, std::size_t length) {
  int value = 0;
  std::from_chars(date.data() + at, date.data() + at + length, value);
  return value;
}

// Months after the year's first month; outside 0 to 11 the date is not in the year.
int month_of_year(std::string_view date, std::string_view books_from) {
  if (date.size() < 7 || books_from.size() < 7) return -1;
  // With books from 2024-04-01, a voucher of 2025-01-15 gives 12 + 1 - 4 = 9.
  return (number_at(date, 0, 4) - number_at(books_from, 0, 4)) * 12 + number_at(date, 5, 2) -
         number_at(books_from, 5, 2);
}

// The closing has credit positive. It is a running total in account_months but the month's own net
// in cash_months.
struct Month {
  Paise debit = 0;   // positive
  Paise credit = 0;  // positive
  Paise closing = 0;
};

// A register's months: the postings of the report's voucher types to the
// ledgers under its group of accounts.
std::array<Month, 12> account_months(const Books& books, std::string_view books_from,
                                     std::initializer_list<std::string_view> voucher_types, const std::string& group) {
  const books::Tree tree(books);
  std::array<Month, 12> months{};
  for (const auto& voucher : books.vouchers) {
    const auto type = books::text_of(voucher, "VoucherTypeName");
    const int month = month_of_year(books::text_of(voucher, "Date"), books_from);
    // The range test also guards the index into months below.
    if (!books::counts(voucher) || month < 0 || month > 11 ||
        std::find(voucher_types.begin(), voucher_types.end(), type) == voucher_types.end()) {
      continue;
    }
    // An amount of -500 adds 500 to the debit column, and 500 adds 500 to the credit column.
    const auto post = [&](const Object& entry) {
      if (!tree.under(books::text_of(entry, "LedgerName"), group)) return;
      const Paise amount = books::paise_of(entry, "Amount");
      (amount < 0 ? months[month].debit : months[month].credit) += amount < 0 ? -amount : amount;
    };
    for (const auto& entry : books::entries(voucher, "AllLedgerEntries")) post(entry);
    // Item vouchers hold account amounts in the allocations under their stock lines, so both
    // places are read.
    for (const auto& inventory : books::entries(voucher, "AllInventoryEntries")) {
      for (const auto& allocation : books::entries(inventory, "AccountingAllocations")) post(allocation);
    }
  }
  Paise running = 0;
  // Monthly nets of 100, -30 and 0 close at 100, 70 and 70.
  for (auto& month : months) month.closing = running += month.credit - month.debit;
  return months;
}

// The cash flow's months: what each voucher brings into (credit column) or
// takes out of (debit column) the cash and bank accounts together.
std::array<Month, 12> cash_months(const Books& books, std::string_view books_from) {
  const books::Tree tree(books);
  std::array<Month, 12> months{};
  for (const auto& voucher : books.vouchers) {
    const int month = month_of_year(books::text_of(voucher, "Date"), books_from);
    if (!books::counts(voucher) || month < 0 || month > 11) continue;
    // Summing first makes a transfer between cash and bank cancel: -500 and 500 net to 0 and touch
    // neither column.
    Paise net = 0;  // debit negative: money in
    for (const auto& entry : books::entries(voucher, "AllLedgerEntries")) {
      const auto ledger = books::text_of(entry, "LedgerName");
      if (tree.under(ledger, "Cash-in-Hand") || tree.under(ledger, "Bank Accounts") ||
          tree.under(ledger, "Bank OD A/c")) {
        net += books::paise_of(entry, "Amount");
      }
    }
    (net < 0 ? months[month].credit : months[month].debit) += net < 0 ? -net : net;
  }
  for (auto& month : months) month.closing = month.credit - month.debit;
  return months;
}

// An amount column as Tally shows it: empty when nothing.
std::string column(Paise paise) { return paise == 0 ? std::string() : books::shown_amount(paise); }

std::string answer_of(const std::array<Month, 12>& months, std::string_view books_from) {
  // Without a usable start date the list begins at index 3, April.
  const int first = books_from.size() >= 7 ? number_at(books_from, 5, 2) - 1 : 3;
  LineAnswer answer;
  for (std::size_t i = 0; i < months.size(); ++i) {
    const auto& month = months[i];
    // The names wrap past December: first 3 and i 9 give 12 % 12 = 0, January.
    answer.value("DSPPERIOD", kMonthNames[(static_cast<std::size_t>(first) + i) % 12]);
    answer.open("DSPACCINFO");
    // Debits are stored positive, so the sign is turned back here.
    for (const auto& [amount, tag] : {std::pair{-month.debit, "DSPDRAMT"}, std::pair{month.credit, "DSPCRAMT"},
                                      std::pair{month.closing, "DSPCLAMT"}}) {
      answer.open(tag);
      answer.value(fmt::format("{}A", tag), column(amount));
      answer.close(tag);
    }
    answer.close("DSPACCINFO");
  }
  return answer.finish();
}

}  // namespace

std::optional<Register> register_named(std::string_view report) {
  const auto name = core::to_lower_unicode(report);
  if (name == "cash flow") return Register::cash_flow;
  if (name == "sales register") return Register::sales_register;
  if (name == "purchase register") return Register::purchase_register;
  return std::nullopt;
}

std::string register_answer(Register report, const Books& books, std::string_view books_from) {
  switch (report) {
    case Register::cash_flow:
      return answer_of(cash_months(books, books_from), books_from);
    case Register::sales_register:
      // A credit note that debits a sales ledger lands in the debit column and lowers the closing.
      return answer_of(account_months(books, books_from, {"Sales", "Credit Note"}, "Sales Accounts"), books_from);
    case Register::purchase_register:
      return answer_of(account_months(books, books_from, {"Purchase", "Debit Note"}, "Purchase Accounts"), books_from);
  }
  return {};
}

}  // namespace morvane::standins
