#include "reports/profit_loss.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/statement_lines.hpp"

namespace morvane::reports::profit_loss {
namespace {

std::string remove_all(std::string text, std::string_view part) {
  for (auto found = text.find(part); found != std::string::npos; found = text.find(part, found)) {
    text.erase(found, part.size());
  }
  return text;
}

double read_number(std::string_view text) { return core::parse_float(text).value_or(0.0); }

core::Json item(const std::string& name, double amount) {
  return {{"name", name}, {"credit", amount < 0 ? 0.0 : amount}, {"debit", amount < 0 ? std::fabs(amount) : 0.0}};
}

std::optional<std::string> processed_line(const core::Json&) { return "Processed Profit & Loss data successfully"; }

}  // namespace

const database::ReportTable kTable{.name = "tally_profit_loss",
                                   .extra_columns = {},
                                   .primary_key = false,
                                   .save_style = database::SaveStyle::delete_and_insert};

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
    .processed_line = &processed_line,
};

std::string build_request(std::string_view company_name) { return statement_request("ProfitAndLoss", company_name); }

std::string extract_tag_value(std::string_view line, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const auto opened = line.find(open);
  const std::size_t start = opened == std::string_view::npos ? 0 : opened + open.size();
  const auto closed = line.find(close);
  const std::size_t end = closed == std::string_view::npos ? line.size() : closed;
  if (end <= start) return {};
  return std::string(trim_view(line.substr(start, end - start)));
}

double parse_amount(std::string_view text) {
  if (trim_view(text).empty()) return 0;
  std::string rest = remove_all(remove_all(remove_all(std::string(text), ","), "Dr"), "Cr");
  const std::string_view value = trim_view(rest);
  if (value.starts_with('-')) return -std::fabs(read_number(value));
  if (value.starts_with('(') && value.ends_with(')') && value.size() >= 2) {
    return -std::fabs(read_number(value.substr(1, value.size() - 2)));
  }
  return read_number(value);
}

core::Json parse_profit_loss_xml(std::string_view answer) {
  core::out::print("Processing Profit & Loss XML response of length: {}", answer.size());
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  core::Json income = core::Json::array(), expenses = core::Json::array();
  double total_income = 0, total_expenses = 0;
  // An item goes to income at 0 or more, to expenses below 0.
  const auto place = [&](core::Json entry, double amount) {
    (amount < 0 ? expenses : income).push_back(std::move(entry));
  };
  walk_statement_lines(
      answer, &extract_tag_value,
      [&](const std::string& group, const std::string& value) {
        const double amount = parse_amount(value);
        core::Json entry = item(group, amount);
        entry["is_group"] = true;
        entry["is_ledger"] = false;
        if (amount < 0) {
          total_expenses += std::fabs(amount);
        } else {
          total_income += amount;
        }
        place(std::move(entry), amount);
      },
      [&](const std::string& ledger, const std::string& group, const std::string& value) {
        const double amount = parse_amount(value);
        core::Json entry = item(ledger, amount);
        entry["parent"] = group;
        entry["is_group"] = false;
        entry["is_ledger"] = true;
        place(std::move(entry), amount);
      });
  core::out::print("Parsed {} income items and {} expense items", income.size(), expenses.size());
  const double net = total_income - total_expenses;
  return {{"income", std::move(income)},
          {"expenses", std::move(expenses)},
          {"summary",
           {{"total_income", total_income},
            {"total_expenses", total_expenses},
            {"net_profit_loss", std::fabs(net)},
            {"is_profit", net >= 0}}}};
}

core::Task<app::ReportResponse> extract_profit_loss(const seam::Services& services, ProfitLossRequest request) {
  Extraction extraction{request.client_id, request.firm_id, request.company_name, build_request(request.company_name),
                        {}, {}};
  auto run = run_extraction(services, kReport, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::profit_loss
