#include "reports/balance_sheet.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/statement_lines.hpp"

namespace morvane::reports::balance_sheet {
namespace {

constexpr std::array<std::string_view, 6> kAssetWords{"asset", "cash", "bank", "debtors", "stock", "receivables"};
constexpr std::array<std::string_view, 8> kLiabilityWords{"liabilit", "loan",     "capital", "creditor",
                                                          "payable",  "suspense", "profit & loss", "p&l"};

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
  for (const auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

core::Json item(const std::string& name, const std::string& parent, bool is_group, bool asset, double amount) {
  return {{"name", name},
          {"parent", parent},
          {"is_group", is_group},
          {"is_ledger", !is_group},
          {"debit", asset ? amount : 0.0},
          {"credit", asset ? 0.0 : amount}};
}

}  // namespace

const database::ReportTable kTable{.name = "tally_balance_sheet",
                                   .extra_columns = {},
                                   .primary_key = true,
                                   .save_style = database::SaveStyle::delete_and_insert};

const Report kReport{
    .label = "Balance Sheet",
    .table = kTable,
    .save_message = "Failed to insert Balance Sheet data: {}",
    .lines = {.progress = false,
              .request = false,
              .fetch_error = false,
              .answer = AnswerLines::none,
              .parse_error = false,
              .delete_error = {},
              .deleted = {},
              .save_error = {},
              .saved = {}},
    .parse = &parse_balance_sheet_xml,
    .processed_line = nullptr,
};

std::string build_request(std::string_view company_name) { return statement_request("Balance Sheet", company_name); }

std::string extract_tag_value(std::string_view line, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const auto opened = line.find(open);
  const auto closed = line.find(close);
  if (opened == std::string_view::npos || closed == std::string_view::npos) return {};
  const std::size_t start = opened + open.size();
  if (closed < start) return {};
  return std::string(trim_view(line.substr(start, closed - start)));
}

double parse_amount(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (const char c : text) {
    if (c != ',') digits += c;
  }
  return core::parse_float(trim_view(digits)).value_or(0.0);
}

void classify_balance_sheet_item(Sides& sides, const std::string& name, const std::string& category, double amount,
                                 bool is_group) {
  const std::string lowered = core::to_lower_unicode(category);
  bool asset = holds_any(lowered, kAssetWords);
  if (!asset && !holds_any(lowered, kLiabilityWords)) {
    core::out::eprint("⚠ Unrecognized category fallback: '{}'", category);
    asset = amount < 0;
  }
  const double magnitude = std::fabs(amount);
  (asset ? sides.assets : sides.liabilities_equity).push_back(item(name, category, is_group, asset, magnitude));
  // Only groups count: a ledger is already inside its group's amount.
  if (is_group) (asset ? sides.total_assets : sides.total_liabilities_equity) += magnitude;
}

core::Json parse_balance_sheet_xml(std::string_view answer) {
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  Sides sides;
  std::string ledger_parent;
  walk_statement_lines(
      answer, &extract_tag_value,
      [&](const std::string& group, const std::string& value) {
        ledger_parent = group;
        classify_balance_sheet_item(sides, group, group, parse_amount(value), true);
      },
      [&](const std::string& ledger, const std::string&, const std::string& value) {
        classify_balance_sheet_item(sides, ledger, ledger_parent, parse_amount(value), false);
      });

  // The difference as the books show it; the adjustment item then evens the
  // two lists out, as Tally's own "Difference in Opening Balance" does.
  const double difference = sides.total_assets - sides.total_liabilities_equity;
  if (std::fabs(difference) >= 0.01) {
    const bool to_assets = difference <= 0;
    const double amount = std::fabs(difference);
    (to_assets ? sides.assets : sides.liabilities_equity)
        .push_back(item("Difference in Opening Balance", "Adjustments", false, to_assets, amount));
    (to_assets ? sides.total_assets : sides.total_liabilities_equity) += amount;
  }
  return {{"assets", std::move(sides.assets)},
          {"liabilities_equity", std::move(sides.liabilities_equity)},
          {"summary",
           {{"total_assets", sides.total_assets},
            {"total_liabilities_equity", sides.total_liabilities_equity},
            {"is_balanced", std::fabs(difference) < 0.01},
            {"difference", difference}}}};
}

core::Task<app::ReportResponse> extract_balance_sheet(const seam::Services& services, BalanceSheetRequest request) {
  Extraction extraction{request.client_id, request.firm_id, request.company_name, build_request(request.company_name),
                        {}, {}};
  auto run = run_extraction(services, kReport, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::balance_sheet
