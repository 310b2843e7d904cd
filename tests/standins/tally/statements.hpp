#pragma once
// Tally's built-in financial statements, drawn from one company's books and
// written the way the program reads Tally's XML export of them: one tag per
// line, amounts with debits negative.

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

// The statement over the whole of the books. `explode` lists each primary
// group's sub-groups and ledgers under it (the trial balance is always the
// condensed one). Throws std::invalid_argument when the books name a group or
// ledger they do not hold: Tally's own books never do.
std::string statement_answer(Statement statement, const Books& books, bool explode);

}  // namespace morvane::standins
