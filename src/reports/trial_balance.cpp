#include "reports/trial_balance.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/answer_lines.hpp"
#include "tally/escape.hpp"

namespace morvane::reports::trial_balance {
namespace {

constexpr std::array<std::string_view, 2> kExtraColumns{"from_date", "to_date"};

// The line with every `open` and `close` tag removed, trimmed.
std::string tag_content(std::string_view line, std::string_view open, std::string_view close) {
  std::string text(line);
  for (const auto part : {open, close}) {
    for (auto found = text.find(part); found != std::string::npos; found = text.find(part, found)) {
      text.erase(found, part.size());
    }
  }
  return std::string(trim_view(text));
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

// The report's keys: the rows and their totals (a value that is not finite
// is written as null and so adds nothing).
core::Json parse_keys(std::string_view answer) {
  core::Json accounts = parse_trial_balance_xml(answer);
  double total_debit = 0, total_credit = 0;
  for (const auto& account : accounts) {
    if (const double debit = account["debit"]; std::isfinite(debit)) total_debit += debit;
    if (const double credit = account["credit"]; std::isfinite(credit)) total_credit += credit;
  }
  return {{"accounts", std::move(accounts)}, {"total_debit", total_debit}, {"total_credit", total_credit}};
}

std::optional<std::string> processed_line(const core::Json& data) {
  return fmt::format("Processed Trial Balance data: {} accounts", data["accounts"].size());
}

}  // namespace

const database::ReportTable kTable{.name = "tally_trial_balance",
                                   .extra_columns = kExtraColumns,
                                   .primary_key = true,
                                   .save_style = database::SaveStyle::upsert};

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
    .parse = &parse_keys,
    .processed_line = &processed_line,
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

core::Json parse_trial_balance_xml(std::string_view answer) {
  core::out::print("Processing Trial Balance XML response of length: {}", answer.size());
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  core::Json accounts = core::Json::array();
  std::string name;
  LineCursor lines(answer);
  while (!lines.at_end()) {
    const std::string_view line = lines.next();
    if (line.size() < 12) continue;
    if (line.starts_with("<DSPACCNAME>")) {
      if (lines.at_end()) break;
      // The line after the name's opening line is taken whether or not it holds the name.
      const std::string_view next = lines.next();
      if (next.size() >= 14 && next.starts_with("<DSPDISPNAME>") && next.ends_with("</DSPDISPNAME>")) {
        name = tag_content(next, "<DSPDISPNAME>", "</DSPDISPNAME>");
      }
    } else if (line.starts_with("<DSPACCINFO>")) {
      std::string debit, credit;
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
          debit = tag_content(entry, "<DSPCLDRAMTA>", "</DSPCLDRAMTA>");
          in_debit = false;
        }
        if (entry.starts_with("<DSPCLCRAMT>")) {
          in_credit = true;
          in_debit = false;
        } else if (in_credit && entry.starts_with("<DSPCLCRAMTA>")) {
          credit = tag_content(entry, "<DSPCLCRAMTA>", "</DSPCLCRAMTA>");
          in_credit = false;
        }
      }
      if (!name.empty()) {
        // A debit written as a negative amount is a debit all the same; a credit keeps its sign.
        const std::string_view debit_text = std::string_view(debit).starts_with('-')
                                                ? std::string_view(debit).substr(1)
                                                : std::string_view(debit);
        accounts.push_back({{"account_name", name}, {"debit", read_amount(debit_text)}, {"credit", read_amount(credit)}});
        name.clear();
      }
    }
  }
  if (accounts.empty()) throw core::Error("No trial balance data found in Tally response");
  core::out::print("Extracted {} accounts from Trial Balance", accounts.size());
  return accounts;
}

core::Task<app::ReportResponse> extract_trial_balance(const seam::Services& services, TrialBalanceRequest request) {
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
