#include "reports/balance_sheet.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/answer_values.hpp"
#include "reports/statement_lines.hpp"

namespace morvane::reports::balance_sheet {
namespace {

constexpr std::array<std::string_view, 6> kAssetWords{"asset", "cash", "bank", "debtors", "stock", "receivables"};
constexpr std::array<std::string_view, 8> kLiabilityWords{"liabilit", "loan",     "capital",       "creditor",
                                                          "payable",  "suspense", "profit & loss", "p&l"};

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
  for (const auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

enum class Side { assets, liabilities_equity, unknown };

// The two sides, each item written as it is read.
class Sides {
 public:
  // Address space reserved is only touched as it is written, so neither list
  // is copied as it grows.
  explicit Sides(std::size_t reserve) {
    assets_text_.reserve(reserve);
    liabilities_text_.reserve(reserve);
  }

  // `amount` is Tally's, debit negative. An item stays on its category's
  // side with its amount signed for that side, so one that runs against its
  // side (a capital account in debit, a loss in the profit and loss account)
  // lowers that side's total instead of swelling it.
  void classify(const std::string& name, const std::string& category, double amount, bool is_group) {
    Side side = side_of(category);
    if (side == Side::unknown) {
      core::out::eprint("⚠ Unrecognized category fallback: '{}'", category);
      side = amount < 0 ? Side::assets : Side::liabilities_equity;
    }
    const double value = side == Side::assets ? -amount : amount;
    add(side, name, category, is_group, value);
    // Only groups count: a ledger is already inside its group's amount.
    if (is_group) (side == Side::assets ? total_assets : total_liabilities_equity) += value;
  }

  // `value` is the item's figure for its side: a debit on the asset side, a
  // credit on the other.
  void add(Side side, std::string_view name, std::string_view parent, bool is_group, double value) {
    const bool asset = side == Side::assets;
    core::ObjectWriter((asset ? assets_ : liabilities_).next())
        .number("credit", asset ? 0.0 : value)
        .number("debit", asset ? value : 0.0)
        .boolean("is_group", is_group)
        .boolean("is_ledger", !is_group)
        .string("name", name)
        .string("parent", parent)
        .close();
  }

  // The two lists, closed.
  std::pair<std::string, std::string> lists() && {
    assets_.close();
    liabilities_.close();
    return {std::move(assets_text_), std::move(liabilities_text_)};
  }

  double total_assets = 0;
  double total_liabilities_equity = 0;

 private:
  // Ledgers share their group's category: its words are read once.
  Side side_of(const std::string& category) {
    if (category != last_category_ || !last_side_) {
      const std::string lowered = core::to_lower_unicode(category);
      last_side_ = holds_any(lowered, kAssetWords)       ? Side::assets
                   : holds_any(lowered, kLiabilityWords) ? Side::liabilities_equity
                                                         : Side::unknown;
      last_category_ = category;
    }
    return *last_side_;
  }

  std::string assets_text_, liabilities_text_;
  core::ArrayWriter assets_{assets_text_}, liabilities_{liabilities_text_};
  std::string last_category_;
  std::optional<Side> last_side_;
};

}  // namespace

const store::ReportTable kTable{.name = "tally_balance_sheet",
                                .extra_columns = {},
                                .primary_key = true,
                                .save_style = store::SaveStyle::delete_and_insert};

const Report kReport{
    .label = "Balance Sheet",
    .table = kTable,
    .save_message = "Failed to insert Balance Sheet data: {}",
    .lines = kQuietLines,
    .parse = &parse_balance_sheet_xml,
    .processed_line = {},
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
  return decode_references(trim_view(line.substr(start, closed - start)));
}

double parse_amount(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (const char c : text) {
    if (c != ',') digits += c;
  }
  return core::parse_float(trim_view(plain_figure(digits))).value_or(0.0);
}

ReportKeys parse_balance_sheet_xml(std::string_view answer) {
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  Sides sides(answer.size());
  std::string ledger_parent;
  walk_statement_lines(
      answer, &extract_tag_value,
      [&](const std::string& group, const std::string& value) {
        ledger_parent = group;
        sides.classify(group, group, parse_amount(value), true);
      },
      [&](const std::string& ledger, const std::string&, const std::string& value) {
        sides.classify(ledger, ledger_parent, parse_amount(value), false);
      });

  // The difference as the books show it; the adjustment item then evens the
  // two lists out, as Tally's own "Difference in Opening Balance" does.
  const double difference = sides.total_assets - sides.total_liabilities_equity;
  if (std::fabs(difference) >= 0.01) {
    const bool to_assets = difference <= 0;
    const double amount = std::fabs(difference);
    sides.add(to_assets ? Side::assets : Side::liabilities_equity, "Difference in Opening Balance", "Adjustments",
              false, amount);
    (to_assets ? sides.total_assets : sides.total_liabilities_equity) += amount;
  }
  std::string summary;
  core::ObjectWriter(summary)
      .number("difference", difference)
      .boolean("is_balanced", std::fabs(difference) < 0.01)
      .number("total_assets", sides.total_assets)
      .number("total_liabilities_equity", sides.total_liabilities_equity)
      .close();
  auto [assets, liabilities_equity] = std::move(sides).lists();
  ReportKeys keys;
  keys.written.emplace("assets", std::move(assets));
  keys.written.emplace("liabilities_equity", std::move(liabilities_equity));
  keys.written.emplace("summary", std::move(summary));
  return keys;
}

core::Task<ReportResponse> extract_balance_sheet(const seam::Services& services, BalanceSheetRequest request) {
  Extraction extraction{
      request.client_id, request.firm_id, request.company_name, build_request(request.company_name), {}, {}};
  auto run = run_extraction(services, kReport, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::balance_sheet
