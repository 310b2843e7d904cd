#include "reports/trial_balance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "reports/answer_lines.hpp"
#include "reports/answer_values.hpp"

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

// An account's closing figures. A debit written as a negative amount is a
// debit all the same; a credit keeps its sign.
struct Amounts {
  double debit = 0;
  double credit = 0;
};

// A closing figure's amount, 0 when it does not read; `buffer` holds a figure rewritten.
double credit_amount(std::string_view figure, std::string& buffer) { return read_amount(plain_figure(figure, buffer)); }

double debit_amount(std::string_view figure, std::string& buffer) {
  std::string_view plain = plain_figure(figure, buffer);
  if (plain.starts_with('-')) plain.remove_prefix(1);
  return read_amount(plain);
}

// An account's object, after a comma, straight into the array's text: its
// keys are fixed, so no writer need check their order.
void write_account(std::string& out, std::string_view name, const Amounts& amounts) {
  out.append(R"(,{"account_name":)");
  core::append_json_string(out, name);
  out.append(R"(,"credit":)");
  core::append_json_number(out, amounts.credit);
  out.append(R"(,"debit":)");
  core::append_json_number(out, amounts.debit);
  out.push_back('}');
}

// What a stretch of the answer's lines gives when read from its first line
// in the outer loop, with whatever name the lines before it left open.
struct Stretch {
  // The accounts written, each after a comma, and their figures in order.
  std::string accounts;
  std::vector<Amounts> amounts;
  // The figures of an account block closed before any name line of the
  // stretch: written under the name left open before it, when there is one.
  std::optional<Amounts> unnamed;
  // Whether a name line was read, and the name open at the stretch's end.
  bool named = false;
  std::string name;
  // The stretch ends inside an account's lines, which go on past it.
  bool open = false;
};

// Reads the lines of `text`; `last`: the answer ends with it.
Stretch read_stretch(std::string_view text, bool last) {
  Stretch stretch;
  // About a third of the answer's text, written again.
  stretch.accounts.reserve(text.size() / 3);
  // The open name is a part of the answer, or of `name_text` when its line
  // had to be rewritten or it held references.
  std::string_view name;
  std::string name_text, decoded, scratch, figure;
  LineCursor lines(text);
  while (!lines.at_end()) {
    const std::string_view line = lines.next();
    if (line.size() < 12) continue;
    if (line.starts_with("<DSPACCNAME>")) {
      if (lines.at_end()) {
        // At the answer's end nothing follows; else the name's line is the next stretch's.
        stretch.open = !last;
        break;
      }
      // The line after the name's opening line is taken whether or not it holds the name.
      const std::string_view next = lines.next();
      if (next.size() >= 14 && next.starts_with("<DSPDISPNAME>") && next.ends_with("</DSPDISPNAME>")) {
        name = decode_references(tag_content(next, "<DSPDISPNAME>", "</DSPDISPNAME>", name_text), decoded);
        if (name.data() == decoded.data()) {
          std::swap(name_text, decoded);
          name = name_text;
        }
        stretch.named = true;
      }
    } else if (line.starts_with("<DSPACCINFO>")) {
      Amounts amounts;
      bool in_debit = false, in_credit = false, closed = false;
      while (!lines.at_end()) {
        const std::string_view entry = lines.next();
        if (entry.size() < 12) continue;
        if (entry.starts_with("</DSPACCINFO>")) {
          closed = true;
          break;
        }
        if (entry.starts_with("<DSPCLDRAMT>")) {
          in_debit = true;
          in_credit = false;
          continue;
        }
        if (in_debit && entry.starts_with("<DSPCLDRAMTA>")) {
          amounts.debit = debit_amount(tag_content(entry, "<DSPCLDRAMTA>", "</DSPCLDRAMTA>", scratch), figure);
          in_debit = false;
        }
        if (entry.starts_with("<DSPCLCRAMT>")) {
          in_credit = true;
          in_debit = false;
        } else if (in_credit && entry.starts_with("<DSPCLCRAMTA>")) {
          amounts.credit = credit_amount(tag_content(entry, "<DSPCLCRAMTA>", "</DSPCLCRAMTA>", scratch), figure);
          in_credit = false;
        }
      }
      // A block the answer's end closes counts; one that goes on past the stretch is not read here.
      if (!closed && !last) {
        stretch.open = true;
        break;
      }
      if (stretch.named) {
        if (!name.empty()) {
          write_account(stretch.accounts, name, amounts);
          stretch.amounts.push_back(amounts);
          name = {};
        }
      } else if (!stretch.unnamed) {
        // Later blocks before a name line find no name: the one left open is used up, or was none.
        stretch.unnamed = amounts;
      }
    }
  }
  stretch.name.assign(name);
  return stretch;
}

// A large answer is read in stretches of about this many bytes, taken in
// turn by the caller's thread and a few others as each frees up: a thread
// that loses the processor holds back one short stretch, not a share of the
// answer.
constexpr std::size_t kStretchBytes = std::size_t{1} << 17;
constexpr std::size_t kMostStretches = 64;
constexpr std::size_t kMostThreads = 8;

// The answer cut into about `count` stretches, each cut at the start of a
// line that opens an account's name, where no account is open as a rule: a
// stretch that ends inside one makes the answer be read whole instead. A
// stretch ends before the line feed that ends its last line.
std::vector<std::string_view> stretches_of(std::string_view answer, std::size_t count) {
  std::vector<std::string_view> stretches;
  std::size_t begin = 0;
  for (std::size_t part = 1; part < count; ++part) {
    const std::size_t name = answer.find("<DSPACCNAME>", std::max(begin + 1, answer.size() / count * part));
    if (name == std::string_view::npos) break;
    const std::size_t line_feed = answer.rfind('\n', name);
    if (line_feed == std::string_view::npos || line_feed < begin) continue;
    stretches.push_back(answer.substr(begin, line_feed - begin));
    begin = line_feed + 1;
  }
  stretches.push_back(answer.substr(begin));
  return stretches;
}

// The stretches of `answer`, read at once, or the whole answer as one
// stretch when one of them ends inside an account.
std::vector<Stretch> read_stretches(std::string_view answer) {
  const auto parts = stretches_of(answer, std::clamp<std::size_t>(answer.size() / kStretchBytes, 1, kMostStretches));
  std::vector<Stretch> stretches(parts.size());
  core::run_in_parallel(parts.size(), kMostThreads, [&](std::size_t part) {
    stretches[part] = read_stretch(parts[part], part + 1 == parts.size());
  });
  for (std::size_t i = 0; i + 1 < stretches.size(); ++i) {
    if (stretches[i].open) return {read_stretch(answer, true)};
  }
  return stretches;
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
      core::escape_xml(company_name));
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
  std::vector<Stretch> stretches = read_stretches(answer);
  std::size_t count = 0, written = 0;
  double total_debit = 0, total_credit = 0;
  for (const Stretch& stretch : stretches) written += stretch.accounts.size();
  std::string accounts_text = "[";
  // The unnamed account the joining may write besides each stretch's, and the closing bracket.
  accounts_text.reserve(written + stretches.size() * 64 + 2);
  // Every account was written after a comma: the first one's goes.
  const auto append = [&](std::string_view accounts) {
    accounts_text.append(accounts.substr(accounts_text.size() == 1 && !accounts.empty() ? 1 : 0));
  };
  const auto add = [&](const Amounts& amounts) {
    if (std::isfinite(amounts.debit)) total_debit += amounts.debit;
    if (std::isfinite(amounts.credit)) total_credit += amounts.credit;
    ++count;
  };
  // The stretches joined in order, as one reading of the whole answer gives them.
  std::string open_name;
  for (Stretch& stretch : stretches) {
    if (stretch.unnamed && !open_name.empty()) {
      std::string account;
      write_account(account, open_name, *stretch.unnamed);
      append(account);
      add(*stretch.unnamed);
    }
    append(stretch.accounts);
    for (const Amounts& amounts : stretch.amounts) add(amounts);
    if (stretch.named) {
      open_name = std::move(stretch.name);
    } else if (stretch.unnamed) {
      open_name.clear();
    }
  }
  if (count == 0) throw core::Error("No trial balance data found in Tally response");
  accounts_text.push_back(']');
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
