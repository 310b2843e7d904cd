#include "reports/trial_balance.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/answer_lines.hpp"
#include "reports/answer_values.hpp"
#include "tally/escape.hpp"

namespace morvane::reports::trial_balance {
namespace {

constexpr std::array<std::string_view, 2> kExtraColumns{"from_date", "to_date"};

// The line with every `open` and `close` tag removed, trimmed. A line that
// is just the two tags around a value is the common case and copies nothing.
std::string_view tag_content(std::string_view line, std::string_view open, std::string_view close,
                             std::string& scratch) {
  if (line.size() >= open.size() + close.size() && line.starts_with(open) && line.ends_with(close)) {
    const std::string_view inner = line.substr(open.size(), line.size() - open.size() - close.size());
    if (inner.find('<') == std::string_view::npos) return trim_view(inner);
  }
  scratch = core::replace_all(core::replace_all(line, open, ""), close, "");
  return trim_view(scratch);
}

double read_amount(std::string_view text) { return core::parse_float(text).value_or(0.0); }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

const store::ReportTable kTable{.name = "tally_trial_balance",
                                .extra_columns = kExtraColumns,
                                .primary_key = true,
                                .save_style = store::SaveStyle::upsert};

const Report kReport{
    .label = "Trial Balance",
    .table = kTable,
    .save_message = "Failed to save Trial Balance: {}",
    .lines = {.progress = true,
              .request = true,
              .fetch_error = true,
              .answer = AnswerLines::length_and_sample,
              .parse_error = true,
              .delete_error = {},
              .deleted = {},
              .save_error = "Error saving Trial Balance to SQLite: {}",
              .saved = "Trial Balance saved to SQLite successfully"},
    .parse = &parse_trial_balance_xml,
    .processed_line = "Processed Trial Balance data: {} accounts",
};

std::string build_request(std::string_view company_name) {
  return fmt::format(
      "<ENVELOPE>\n<HEADER>\n<VERSION>1</VERSION>\n<TALLYREQUEST>Export</TALLYREQUEST>\n<TYPE>Data</TYPE>\n"
      "<ID>Trial Balance</ID>\n</HEADER>\n<BODY>\n<DESC>\n<STATICVARIABLES>\n<EXPLODEFLAG>No</EXPLODEFLAG>\n"
      "<SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n<SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>\n</STATICVARIABLES>\n</DESC>\n"
      "</BODY>\n</ENVELOPE>",
      tally::escape_xml(company_name));
}

std::string to_tally_date(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.size() == 8 && std::all_of(text.begin(), text.end(), is_digit)) return std::string(text);
  char separator = 0;
  if (text.find('-') != std::string_view::npos) {
    separator = '-';
  } else if (text.find('/') != std::string_view::npos) {
    separator = '/';
  } else {
    return std::string(text);
  }
  const auto parts = split(text, separator);
  if (parts.size() != 3) return std::string(text);
  if (parts[0].size() == 4) return fmt::format("{}{}{}", parts[0], parts[1], parts[2]);
  return fmt::format("{}{}{}", parts[2], parts[1], parts[0]);
}

ReportKeys parse_trial_balance_xml(std::string_view answer) {
  core::out::print("Processing Trial Balance XML response of length: {}", answer.size());
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  std::string accounts_text, name, debit, credit, scratch;
  core::ArrayWriter accounts(accounts_text);
  std::size_t count = 0;
  double total_debit = 0, total_credit = 0;
  LineCursor lines(answer);
  while (!lines.at_end()) {
    const std::string_view line = lines.next();
    if (line.size() < 12) continue;
    if (line.starts_with("<DSPACCNAME>")) {
      if (lines.at_end()) break;
      // The line after the name's opening line is taken whether or not it holds the name.
      const std::string_view next = lines.next();
      if (next.size() >= 14 && next.starts_with("<DSPDISPNAME>") && next.ends_with("</DSPDISPNAME>")) {
        name = decode_references(tag_content(next, "<DSPDISPNAME>", "</DSPDISPNAME>", scratch));
      }
    } else if (line.starts_with("<DSPACCINFO>")) {
      debit.clear();
      credit.clear();
      bool in_debit = false, in_credit = false;
      while (!lines.at_end()) {
        const std::string_view entry = lines.next();
        if (entry.size() < 12) continue;
        if (entry.starts_with("</DSPACCINFO>")) break;
        if (entry.starts_with("<DSPCLDRAMT>")) {
          in_debit = true;
          in_credit = false;
          continue;
        }
        if (in_debit && entry.starts_with("<DSPCLDRAMTA>")) {
          debit.assign(tag_content(entry, "<DSPCLDRAMTA>", "</DSPCLDRAMTA>", scratch));
          in_debit = false;
        }
        if (entry.starts_with("<DSPCLCRAMT>")) {
          in_credit = true;
          in_debit = false;
        } else if (in_credit && entry.starts_with("<DSPCLCRAMTA>")) {
          credit.assign(tag_content(entry, "<DSPCLCRAMTA>", "</DSPCLCRAMTA>", scratch));
          in_credit = false;
        }
      }
      if (!name.empty()) {
        // A debit written as a negative amount is a debit all the same; a credit keeps its sign.
        const std::string debit_figure = plain_figure(debit);
        const std::string_view debit_text = std::string_view(debit_figure).starts_with('-')
                                                ? std::string_view(debit_figure).substr(1)
                                                : std::string_view(debit_figure);
        const double debit_amount = read_amount(debit_text), credit_amount = read_amount(plain_figure(credit));
        core::ObjectWriter(accounts.next())
            .string("account_name", name)
            .number("credit", credit_amount)
            .number("debit", debit_amount)
            .close();
        if (std::isfinite(debit_amount)) total_debit += debit_amount;
        if (std::isfinite(credit_amount)) total_credit += credit_amount;
        ++count;
        name.clear();
      }
    }
  }
  if (count == 0) throw core::Error("No trial balance data found in Tally response");
  accounts.close();
  core::out::print("Extracted {} accounts from Trial Balance", count);
  ReportKeys keys;
  keys.written.emplace("accounts", std::move(accounts_text));
  for (const auto& [key, total] : {std::pair{"total_credit", total_credit}, std::pair{"total_debit", total_debit}}) {
    std::string text;
    core::append_json_number(text, total);
    keys.written.emplace(key, std::move(text));
  }
  keys.items = {count};
  return keys;
}

core::Task<ReportResponse> extract_trial_balance(const seam::Services& services, TrialBalanceRequest request) {
  const std::string from_date = request.from_date ? to_tally_date(*request.from_date) : std::string(kDefaultFromDate);
  const std::string to_date = request.to_date ? to_tally_date(*request.to_date) : std::string(kDefaultToDate);
  Extraction extraction{request.client_id,
                        request.firm_id,
                        request.company_name,
                        build_request(request.company_name),
                        {fmt::format("Date range: {} to {}", from_date, to_date)},
                        {from_date, to_date}};
  auto run = run_extraction(services, kReport, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::trial_balance
