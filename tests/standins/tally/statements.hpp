#pragma once
// Tally's built-in financial statements, drawn from one company's books and
// written the way the program reads Tally's XML export of them: one tag per
// line, amounts with debits negative.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tally/tally_standin.hpp"

namespace morvane::standins {

enum class Statement { trial_balance, profit_and_loss, balance_sheet };

// The statement a report name asks for, matched without regard to case.
std::optional<Statement> statement_named(std::string_view report);

// One company's groups, ledgers and vouchers.
struct Books {
  const std::vector<Object>& groups;
  const std::vector<Object>& ledgers;
  const std::vector<Object>& vouchers;
};

// A company's objects of one type ("Voucher", "Ledger", ...), none for a
// type it has none of.
using ObjectsOf = std::function<const std::vector<Object>&(std::string_view type)>;

// The groups, ledgers and vouchers among a company's objects.
inline Books books_of(const ObjectsOf& objects) {
  return Books{objects("Group"), objects("Ledger"), objects("Voucher")};
}

// The statement over the whole of the books. `explode` lists each primary
// group's sub-groups and ledgers under it (the trial balance is always the
// condensed one). Throws std::invalid_argument when the books name a group or
// ledger they do not hold: Tally's own books never do.
std::string statement_answer(Statement statement, const Books& books, bool explode);

// The statements' figures that Tally's analyses are drawn from, in paise,
// credit positive: every group's closing balance, the period's profit and
// its gross profit. Throws as statement_answer does.
struct StatementFigures {
  std::map<std::string, std::int64_t, std::less<>> group_balances;
  std::int64_t profit = 0;
  std::int64_t gross_profit = 0;
};
StatementFigures statement_figures(const Books& books);

}  // namespace morvane::standins
