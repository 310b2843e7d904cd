#pragma once
// What the profit and loss statement and the balance sheet share: their
// request, and the line rules that find group and ledger amounts in Tally's
// answer. Each report reads tags and amounts in its own way.

#include <string>
#include <string_view>

#include "reports/answer_lines.hpp"

namespace morvane::reports {

// The exploded statement request for the company; `report_id` names the
// Tally report ("ProfitAndLoss", "Balance Sheet").
std::string statement_request(std::string_view report_id, std::string_view company_name);

// Walks the lines of a statement answer. A group's name comes from its
// DSPDISPNAME line and its amount from a later BSMAINAMT line; each ledger
// follows in a block that opens at a BSNAME line, holds its DSPDISPNAME and
// BSSUBAMT lines and closes at "</BSAMT>". `tag_value(line, tag)` is the
// report's tag reader; `on_group(group, value)` and `on_ledger(ledger,
// group, value)` are called for every amount that is not empty.
template <class TagValue, class OnGroup, class OnLedger>
void walk_statement_lines(std::string_view answer, TagValue tag_value, OnGroup on_group, OnLedger on_ledger) {
  std::string group, ledger;
  bool in_ledger = false;
  const auto contains = [](std::string_view line, std::string_view text) {
    return line.find(text) != std::string_view::npos;
  };
  for_each_trimmed_line(answer, [&](std::string_view line) {
    if (!in_ledger && contains(line, "<DSPDISPNAME>")) {
      group = tag_value(line, "DSPDISPNAME");
    } else if (!in_ledger && contains(line, "<BSMAINAMT>")) {
      if (const std::string value = tag_value(line, "BSMAINAMT"); !value.empty()) on_group(group, value);
    } else if (contains(line, "<BSNAME>")) {
      in_ledger = true;
    } else if (in_ledger && contains(line, "<DSPDISPNAME>")) {
      ledger = tag_value(line, "DSPDISPNAME");
    } else if (in_ledger && contains(line, "<BSSUBAMT>")) {
      if (const std::string value = tag_value(line, "BSSUBAMT"); !value.empty()) on_ledger(ledger, group, value);
    } else if (contains(line, "</BSAMT>")) {
      in_ledger = false;
    }
  });
}

}  // namespace morvane::reports
