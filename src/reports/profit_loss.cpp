/*
 * Turns Tally's profit and loss answer into income and expense lists with a summary, and plugs
 * that parse into the shared extraction pipeline through kReport. The statement walker hands over
 * groups and ledgers, parse_amount reads their figures, and the sign of each amount decides its
 * list. The totals are built from the groups alone. extract_profit_loss only fills in the call's
 * particulars; sending, saving and copying are left to run_extraction.
 */
#include "reports/profit_loss.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/answer_values.hpp"
#include "reports/statement_lines.hpp"

namespace morvane::reports::profit_loss {
namespace {

// A figure that cannot be read counts as 0 and does not fail the report.
double read_number(std::string_view text) { return core::parse_float(text).value_or(0.0); }

// A number made negative; one that does not read is 0, never -0.
double read_negative(std::string_view text) {
  const auto number = core::parse_float(text);
  return number ? -std::fabs(*number) : 0.0;
}

// The figure without its grouping commas and its "Dr"/"Cr" marks (also one
// that the commas' removal brings together), in one pass: a figure can be
// megabytes long.
std::string without_marks(std::string_view text) {
  std::string rest;
  rest.reserve(text.size());
  for (const char c : text) {
    if (c == ',') continue;
    rest += c;
    // Looking back at the kept text, not the input, is what catches marks that form late. In
    // "DCrr" the first r removes "Cr", and the second then meets the D and removes "Dr", leaving
    // nothing.
    if (c == 'r' && rest.size() >= 2 && (rest[rest.size() - 2] == 'D' || rest[rest.size() - 2] == 'C')) {
      rest.resize(rest.size() - 2);
    }
  }
  return rest;
}

}  // namespace

const store::ReportTable kTable{.name = "tally_profit_loss",
                                .extra_columns = {},
                                .primary_key = false,
                                .save_style = store::SaveStyle::delete_and_insert};

// Holds kTable by reference, which works because both live as long as the program. The processed
// line has no "{}", matching a parse that returns no item counts.
const Report kReport{
    .label = "Profit & Loss",
    .table = kTable,
    .save_message = "Failed to insert Profit & Loss data: {}",
    .lines = {.progress = true,
              .request = true,
              .fetch_error = true,
              .answer = AnswerLines::length_and_long_sample,
              .parse_error = true,
              .delete_error = "Error deleting existing Profit & Loss record: {}",
              .deleted = "Deleted existing Profit & Loss record (if any)",
              .save_error = "Error inserting Profit & Loss data: {}",
              .saved = "Profit & Loss saved to SQLite successfully"},
    .parse = &parse_profit_loss_xml,
    .processed_line = "Processed Profit & Loss data successfully",
};

std::string build_request(std::string_view company_name) { return statement_request("ProfitAndLoss", company_name); }

// A missing opening tag starts the value at the beginning of the line, and a missing closing tag
// ends it at the line's end. For the tag A, "<A>Rent</A>" gives start 3 and end 7, so "Rent". A
// closing tag that comes before the opening one gives an empty text.
std::string extract_tag_value(std::string_view line, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const auto opened = line.find(open);
  const std::size_t start = opened == std::string_view::npos ? 0 : opened + open.size();
  const auto closed = line.find(close);
  const std::size_t end = closed == std::string_view::npos ? line.size() : closed;
  if (end <= start) return {};
  return decode_references(trim_view(line.substr(start, end - start)));
}

// The sign comes from a leading minus or from enclosing parentheses, once commas and marks are
// gone: "(1,250.00)" becomes "(1250.00)", loses its parentheses and reads as -1250. Blank text is
// 0.
double parse_amount(std::string_view text) {
  if (trim_view(text).empty()) return 0;
  const std::string rest = plain_figure(without_marks(text));
  const std::string_view value = trim_view(rest);
  if (value.starts_with('-')) return read_negative(value);
  if (value.starts_with('(') && value.ends_with(')') && value.size() >= 2) {
    return read_negative(value.substr(1, value.size() - 2));
  }
  return read_number(value);
}

ReportKeys parse_profit_loss_xml(std::string_view answer) {
  core::out::print("Processing Profit & Loss XML response of length: {}", answer.size());
  // Thrown inside the pipeline's parse step, so the caller gets it as a failed response and
  // nothing is saved.
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  std::string income_text, expenses_text;
  core::ArrayWriter income(income_text), expenses(expenses_text);
  std::size_t income_items = 0, expense_items = 0;
  double total_income = 0, total_expenses = 0;
  // Writes one entry to the list its sign selects: -1250 becomes an expense with debit 1250 and
  // credit 0, 750 an income with credit 750. Zero goes to income. A null parent marks a group.
  const auto place = [&](std::string_view name, double amount, const std::string* parent) {
    const bool expense = amount < 0;
    ++(expense ? expense_items : income_items);
    core::ObjectWriter item((expense ? expenses : income).next());
    item.number("credit", expense ? 0.0 : amount)
        .number("debit", expense ? std::fabs(amount) : 0.0)
        .boolean("is_group", parent == nullptr)
        .boolean("is_ledger", parent != nullptr)
        .string("name", name);
    if (parent != nullptr) item.string("parent", *parent);
    item.close();
  };
  walk_statement_lines(
      answer, &extract_tag_value,
      [&](const std::string& group, const std::string& value) {
        const double amount = parse_amount(value);
        if (amount < 0) {
          total_expenses += std::fabs(amount);
        } else {
          total_income += amount;
        }
        place(group, amount, nullptr);
      },
      [&](const std::string& ledger, const std::string& group, const std::string& value) {
        // Ledgers are listed but not totalled, as their group's amount already stands for them: a
        // group of 500 with ledgers of 300 and 200 adds 500, not 1000. Each ledger is placed by
        // its own sign, whichever list its group is in.
        place(ledger, parse_amount(value), &group);
      });
  core::out::print("Parsed {} income items and {} expense items", income_items, expense_items);
  // Both arrays must be closed before their texts are moved into the keys, or the JSON would lack
  // its closing brackets.
  income.close();
  expenses.close();
  // Income of 900 against expenses of 1250 gives -350, written as is_profit false and
  // net_profit_loss 350. A net of exactly 0 counts as profit.
  const double net = total_income - total_expenses;
  std::string summary;
  core::ObjectWriter(summary)
      .boolean("is_profit", net >= 0)
      .number("net_profit_loss", std::fabs(net))
      .number("total_expenses", total_expenses)
      .number("total_income", total_income)
      .close();
  ReportKeys keys;
  keys.written.emplace("expenses", std::move(expenses_text));
  keys.written.emplace("income", std::move(income_text));
  keys.written.emplace("summary", std::move(summary));
  return keys;
}

core::Task<ReportResponse> extract_profit_loss(const seam::Services& services, ProfitLossRequest request) {
  // The company name is used twice, for the stored row and inside the request. The last two fields
  // stay empty: there are no opening lines, and kTable has no extra columns.
  Extraction extraction{
      request.client_id, request.firm_id, request.company_name, build_request(request.company_name), {}, {}};
  auto run = run_extraction(services, kReport, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::profit_loss
