#pragma once
// Reading the stand-in's objects as a report drawn from the books needs them:
// a method's text, flag or amount, and where a ledger sits among the groups.

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tally/statements.hpp"

namespace morvane::standins::books {

using Paise = std::int64_t;  // debit negative, as Tally keeps amounts

inline std::string text_of(const Object& object, const char* method) {
  const auto it = object.methods.find(method);
  return it == object.methods.end() ? std::string() : it->second.str;
}

inline bool flag_of(const Object& object, const char* method) {
  const auto it = object.methods.find(method);
  return it != object.methods.end() && it->second.flag;
}

inline double number_of(const Object& object, const char* method) {
  const auto it = object.methods.find(method);
  return it == object.methods.end() ? 0 : it->second.num;
}

inline Paise paise_of(const Object& object, const char* method) {
  const auto it = object.methods.find(method);
  return it == object.methods.end() ? 0 : std::llround(it->second.num * 100);
}

// The entries of one of an object's collections (none when it has none).
inline const std::vector<Object>& entries(const Object& object, const char* collection) {
  static const std::vector<Object> kNone;
  const auto it = object.collections.find(collection);
  return it == object.collections.end() ? kNone : it->second;
}

// Cancelled and optional vouchers do not touch the books.
inline bool counts(const Object& voucher) {
  return !flag_of(voucher, "IsCancelled") && !flag_of(voucher, "IsOptional");
}

// An amount as Tally's XML export writes it: two decimals, no grouping, a
// leading "-" for a debit.
inline std::string amount_text(Paise paise) {
  const auto magnitude = paise < 0 ? -paise : paise;
  return std::string(paise < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + (magnitude % 100 < 10 ? "0" : "") +
         std::to_string(magnitude % 100);
}

// A whole number with Indian digit grouping: the last three digits together,
// twos before them ("12,34,567").
inline std::string indian_digits(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  const std::size_t head = digits.size() > 3 ? digits.size() - 3 : 0;
  std::string grouped;
  for (std::size_t i = 0; i < head; ++i) {
    if (i > 0 && (head - i) % 2 == 0) grouped += ',';
    grouped += digits[i];
  }
  if (head > 0) grouped += ',';
  return grouped + digits.substr(head);
}

// Rupees of a magnitude in paise, grouped the Indian way ("12,34,567.89").
inline std::string indian_rupees(Paise paise) {
  const auto magnitude = static_cast<std::uint64_t>(paise < 0 ? -paise : paise);
  return indian_digits(magnitude / 100) + "." + (magnitude % 100 < 10 ? "0" : "") + std::to_string(magnitude % 100);
}

// An amount as Tally shows it in a report's columns: grouped the Indian way,
// "(-)" before a debit ("(-)1,23,456.00").
inline std::string shown_amount(Paise paise) { return (paise < 0 ? "(-)" : "") + indian_rupees(paise); }

// Which group each group and ledger sits under.
class Tree {
 public:
  explicit Tree(const Books& books) {
    for (const auto& group : books.groups) parent_[text_of(group, "Name")] = text_of(group, "Parent");
    for (const auto& ledger : books.ledgers) parent_[text_of(ledger, "Name")] = text_of(ledger, "Parent");
  }

  // Whether `name` is `group` or lies anywhere under it.
  bool under(std::string name, const std::string& group) const {
    for (std::size_t steps = 0; steps <= parent_.size(); ++steps) {
      if (name == group) return true;
      const auto it = parent_.find(name);
      if (it == parent_.end() || it->second.empty()) return false;
      name = it->second;
    }
    return false;
  }

 private:
  std::map<std::string, std::string> parent_;
};

}  // namespace morvane::standins::books
