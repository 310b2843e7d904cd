#include "tally/statements.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "core/text.hpp"
#include "tally/book_values.hpp"
#include "tally/line_answer.hpp"

namespace morvane::standins {
namespace {

using books::Paise;

constexpr std::string_view kOpeningDifference = "Difference in opening balances";
constexpr std::string_view kProfitAndLoss = "Profit & Loss A/c";

using books::amount_text;
using books::flag_of;
using books::paise_of;
using books::text_of;

// The closing balance of every ledger (its opening balance and the entries of
// every voucher that counts), and of every group as the sum of what is under it.
class Ledgers {
 public:
  struct Account {
    std::string name;
    Paise balance;
  };

  explicit Ledgers(const Books& books) {
    for (const auto& group : books.groups) {
      add_name(text_of(group, "Name"), text_of(group, "Parent"));
      groups_.push_back(text_of(group, "Name"));
      revenue_[groups_.back()] = flag_of(group, "IsRevenue");
      trading_[groups_.back()] = flag_of(group, "AffectsGrossProfit");
    }
    for (const auto& group : groups_) check_parents(group);
    for (const auto& ledger : books.ledgers) {
      const auto name = text_of(ledger, "Name");
      add_name(name, text_of(ledger, "Parent"));
      if (parent_of_.at(name).empty()) throw std::invalid_argument(fmt::format("Ledger '{}' is under no group", name));
      check_parents(name);
      ledgers_.push_back(name);
      closing_[name] = paise_of(ledger, "OpeningBalance");
      opening_total_ += closing_[name];
    }
    for (const auto& voucher : books.vouchers) {
      // Cancelled and optional vouchers do not touch the books.
      if (flag_of(voucher, "IsCancelled") || flag_of(voucher, "IsOptional")) continue;
      for (const auto& entry : entries(voucher, "AllLedgerEntries")) post(*entry);
      for (const auto& inventory : entries(voucher, "AllInventoryEntries")) {
        for (const auto& allocation : entries(*inventory, "AccountingAllocations")) post(*allocation);
      }
    }
  }

  // Primary groups (those with no parent), in the books' order.
  std::vector<std::string> primary_groups(bool revenue) const {
    std::vector<std::string> found;
    for (const auto& group : groups_) {
      if (parent_of_.at(group).empty() && revenue_.at(group) == revenue) found.push_back(group);
    }
    return found;
  }

  // The sub-groups and ledgers directly under `group`, with their balances.
  std::vector<Account> children(const std::string& group) const {
    std::vector<Account> found;
    for (const auto& name : groups_) {
      if (parent_of_.at(name) == group) found.push_back({name, balance(name)});
    }
    for (const auto& name : ledgers_) {
      if (parent_of_.at(name) == group) found.push_back({name, closing_.at(name)});
    }
    return found;
  }

  Paise balance(const std::string& group) const {
    Paise sum = 0;
    for (const auto& child : children(group)) sum += child.balance;
    return sum;
  }

  // The period's profit, credit positive: revenue less expenses.
  Paise profit() const {
    Paise sum = 0;
    for (const auto& group : primary_groups(true)) sum += balance(group);
    return sum;
  }

  // The trading part of the profit: revenue groups that affect gross profit.
  Paise gross_profit() const {
    Paise sum = 0;
    for (const auto& group : primary_groups(true)) {
      if (trading_.at(group)) sum += balance(group);
    }
    return sum;
  }

  const std::vector<std::string>& groups() const { return groups_; }

  // What makes the opening balances agree when they do not: Tally shows it
  // as its own line so that the statements still balance.
  Paise opening_difference() const { return -opening_total_; }

 private:
  static std::vector<const Object*> entries(const Object& object, const char* collection) {
    std::vector<const Object*> found;
    if (const auto it = object.collections.find(collection); it != object.collections.end()) {
      for (const auto& entry : it->second) found.push_back(&entry);
    }
    return found;
  }

  // Groups and ledgers share one list of names in Tally.
  void add_name(const std::string& name, const std::string& parent) {
    if (!parent_of_.emplace(name, parent).second) {
      throw std::invalid_argument(fmt::format("The name '{}' is used twice", name));
    }
  }

  // Every group and ledger leads up to a primary group through groups that exist.
  void check_parents(const std::string& name) const {
    auto at = name;
    for (std::size_t steps = 0; !parent_of_.at(at).empty(); ++steps) {
      const auto& parent = parent_of_.at(at);
      if (!revenue_.contains(parent) || steps == groups_.size()) {
        throw std::invalid_argument(
            fmt::format("'{}' is under '{}', which is not a group leading up to a primary one", at, parent));
      }
      at = parent;
    }
  }

  void post(const Object& entry) {
    const auto ledger = text_of(entry, "LedgerName");
    const auto it = closing_.find(ledger);
    if (it == closing_.end()) {
      throw std::invalid_argument(fmt::format("A voucher names the ledger '{}', which does not exist", ledger));
    }
    it->second += paise_of(entry, "Amount");
  }

  std::vector<std::string> groups_;
  std::vector<std::string> ledgers_;
  std::map<std::string, std::string> parent_of_;  // groups and ledgers; a primary group's parent is empty
  std::map<std::string, bool> revenue_;
  std::map<std::string, bool> trading_;
  std::map<std::string, Paise> closing_;
  Paise opening_total_ = 0;
};

// A statement line's account name.
void account_name(LineAnswer& answer, std::string_view account) {
  answer.open("DSPACCNAME");
  answer.value("DSPDISPNAME", account);
  answer.close("DSPACCNAME");
}

// Each line of the trial balance is an account with its closing balance in
// the debit column (written negative) or the credit column.
void trial_balance_line(LineAnswer& answer, std::string_view account, Paise balance) {
  account_name(answer, account);
  answer.open("DSPACCINFO");
  answer.open("DSPCLDRAMT");
  answer.value("DSPCLDRAMTA", balance < 0 ? amount_text(balance) : "");
  answer.close("DSPCLDRAMT");
  answer.open("DSPCLCRAMT");
  answer.value("DSPCLCRAMTA", balance > 0 ? amount_text(balance) : "");
  answer.close("DSPCLCRAMT");
  answer.close("DSPACCINFO");
}

// A primary line of the profit and loss or the balance sheet carries its
// amount in the main column; a line exploded under it, in the sub column.
void statement_line(LineAnswer& answer, std::string_view account, Paise balance, bool sub_line) {
  if (sub_line) answer.open("BSNAME");
  account_name(answer, account);
  if (sub_line) answer.close("BSNAME");
  answer.open("BSAMT");
  answer.value("BSSUBAMT", sub_line ? amount_text(balance) : "");
  answer.value("BSMAINAMT", sub_line ? "" : amount_text(balance));
  answer.close("BSAMT");
}

// A primary group and, exploded, what lies directly under it. Lines with no
// balance are left out, as Tally leaves them out by default.
void group_lines(LineAnswer& answer, const Ledgers& ledgers, const std::string& group, bool explode) {
  const auto balance = ledgers.balance(group);
  if (balance == 0) return;
  statement_line(answer, group, balance, false);
  if (!explode) return;
  for (const auto& child : ledgers.children(group)) {
    if (child.balance != 0) statement_line(answer, child.name, child.balance, true);
  }
}

std::string trial_balance(const Ledgers& ledgers) {
  LineAnswer answer;
  for (const bool revenue : {false, true}) {
    for (const auto& group : ledgers.primary_groups(revenue)) {
      if (const auto balance = ledgers.balance(group); balance != 0) trial_balance_line(answer, group, balance);
    }
  }
  if (const auto difference = ledgers.opening_difference(); difference != 0) {
    trial_balance_line(answer, kOpeningDifference, difference);
  }
  return answer.finish();
}

std::string profit_and_loss(const Ledgers& ledgers, bool explode) {
  LineAnswer answer;
  for (const auto& group : ledgers.primary_groups(true)) group_lines(answer, ledgers, group, explode);
  return answer.finish();
}

// The period's profit closes the revenue groups into the balance sheet, so
// that assets equal liabilities, capital and profit together.
std::string balance_sheet(const Ledgers& ledgers, bool explode) {
  LineAnswer answer;
  for (const auto& group : ledgers.primary_groups(false)) group_lines(answer, ledgers, group, explode);
  if (const auto profit = ledgers.profit(); profit != 0) statement_line(answer, kProfitAndLoss, profit, false);
  if (const auto difference = ledgers.opening_difference(); difference != 0) {
    statement_line(answer, kOpeningDifference, difference, false);
  }
  return answer.finish();
}

}  // namespace

std::optional<Statement> statement_named(std::string_view report) {
  const auto name = core::to_lower_unicode(report);
  if (name == "trial balance") return Statement::trial_balance;
  if (name == "profitandloss") return Statement::profit_and_loss;
  if (name == "balance sheet") return Statement::balance_sheet;
  return std::nullopt;
}

StatementFigures statement_figures(const Books& books) {
  const Ledgers ledgers(books);
  StatementFigures figures;
  for (const auto& group : ledgers.groups()) figures.group_balances.emplace(group, ledgers.balance(group));
  figures.profit = ledgers.profit();
  figures.gross_profit = ledgers.gross_profit();
  return figures;
}

std::string statement_answer(Statement statement, const Books& books, bool explode) {
  const Ledgers ledgers(books);
  switch (statement) {
    case Statement::trial_balance:
      return trial_balance(ledgers);
    case Statement::profit_and_loss:
      return profit_and_loss(ledgers, explode);
    case Statement::balance_sheet:
      return balance_sheet(ledgers, explode);
  }
  return {};
}

}  // namespace morvane::standins
