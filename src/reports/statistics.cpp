/*
 * Asks Tally for its statistics and turns the answer into four JSON texts: the counts and the
 * totals of the voucher types, and the same for the account types. The extraction builds the
 * request and hands it to the shared pipeline with kReport, which names the parser, the table and
 * the messages. The parser gathers entries in the order of the answer and splits them at the first
 * account type; only then do they go into maps, which sort by name and would lose the place of the
 * split.
 */
#include "reports/statistics.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/answer_lines.hpp"
#include "reports/answer_values.hpp"

namespace morvane::reports::statistics {
namespace {

// The entry that opens Tally's account types; the entries before it are voucher types.
constexpr std::string_view kFirstAccountType = "Groups";

// Counts come from the outside: totals wrap instead of overflowing.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  // Unsigned addition wraps by definition, where signed overflow would be undefined: the largest
  // value plus 1 gives the smallest.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::string totals_json(const Statistics& statistics) {
  const auto [direct, cancelled] = sum_statistics(statistics);
  std::string text;
  core::ObjectWriter(text)
      .written("total_cancelled", std::to_string(cancelled))
      .written("total_direct", std::to_string(direct))
      .close();
  return text;
}

}  // namespace

const store::ReportTable kTable{
    .name = "tally_statistics", .extra_columns = {}, .primary_key = true, .save_style = store::SaveStyle::upsert};

// Defined after kTable, since objects in one source file are initialised in the order they are
// written. The two placeholders of processed_line match the two numbers the parser puts into
// items, voucher types first.
const Report kReport{
    .label = "statistics",
    .table = kTable,
    .save_message = "Failed to save statistics: {}",
    .lines = {.progress = true,
              .start = "Starting Tally {} extraction for client_id: {}, firm_id: {}",
              .company = "Target company name: {}",
              .no_company = "Not specified",
              .request = true,
              .fetch_error = true,
              .answer = AnswerLines::length_and_sample,
              .parse_error = true,
              .delete_error = {},
              .deleted = {},
              .save_error = "Error saving statistics to SQLite: {}",
              .saved = "Statistics saved to SQLite successfully",
              .sync = "Starting ClickHouse sync for Statistics data"},
    .parse = &parse_statistics_xml,
    .processed_line = "Processed statistics data: {} voucher types, {} account types",
    .success_message = "Statistics extracted and saved successfully",
};

std::string build_request(std::string_view company_name) {
  // The import page checks a company's import against these counts: they
  // must be that company's, not those of whichever company Tally has open.
  const std::string company =
      company_name.empty() ? ""
                           : fmt::format("<SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>\n", core::escape_xml(company_name));
  // The company element brings its own line feed, so leaving it out leaves no blank line in the
  // request.
  return "<ENVELOPE>\n<HEADER>\n<VERSION>1</VERSION>\n<TALLYREQUEST>EXPORT</TALLYREQUEST>\n<TYPE>Data</TYPE>\n"
         "<ID>Statistics</ID>\n</HEADER>\n<BODY>\n<DESC>\n<STATICVARIABLES>\n" +
         company + "<SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>\n</STATICVARIABLES>\n</DESC>\n</BODY>\n</ENVELOPE>";
}

// A text that does not read as a number gives 0, so the result cannot tell it from a true zero.
std::int64_t direct_count(std::string_view text) { return core::parse_int64(plain_figure(text)).value_or(0); }

std::int64_t cancelled_count(std::string_view text) {
  if (text.find("cancelled") == std::string_view::npos) return direct_count(text);
  // The digits must follow the bracket and touch the word: "(1,234cancelled)" captures "1,234",
  // which direct_count reads as 1234. The pattern is compiled once, on the first call that needs
  // it.
  static const RE2 pattern(R"(\((\d[\d,]*)cancelled)");
  std::string digits;
  // Once the text says "cancelled", a failed match counts as 0 and does not fall back to the
  // direct reading.
  if (!RE2::PartialMatch(text, pattern, &digits)) return 0;
  return direct_count(digits);
}

Statistics collect_statistics(std::span<const StatisticsEntry> entries) {
  Statistics statistics;
  // Totals are taken from this map, so a repeated name counts once: Sales with 5 and later Sales
  // with 7 adds 7, not 12.
  for (const auto& entry : entries) statistics.insert_or_assign(entry.name, std::pair{entry.direct, entry.cancelled});
  return statistics;
}

std::string statistics_to_json(const Statistics& statistics) {
  std::string text;
  core::ObjectWriter object(text);
  for (const auto& [name, counts] : statistics) {
    std::string entry;
    core::ObjectWriter(entry)
        .written("STATCANCELLED", std::to_string(counts.second))
        .written("STATDIRECT", std::to_string(counts.first))
        .close();
    // The inner object is finished first and goes in as JSON text already written. The map hands
    // out its names in ascending order, so the same counts give the same text whatever their order
    // in the answer.
    object.written(name, entry);
  }
  object.close();
  return text;
}

std::pair<std::int64_t, std::int64_t> sum_statistics(const Statistics& statistics) {
  std::int64_t direct = 0, cancelled = 0;
  for (const auto& [name, counts] : statistics) {
    direct = wrapping_add(direct, counts.first);
    cancelled = wrapping_add(cancelled, counts.second);
  }
  return {direct, cancelled};
}

ReportKeys parse_statistics_xml(std::string_view answer) {
  core::out::print("Processing statistics XML response of length: {}", answer.size());
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  std::vector<StatisticsEntry> entries;
  std::string name, direct, cancelled;
  bool in_value = false;
  // An entry needs a name and at least one count.
  const auto finish_entry = [&] {
    // Returning early leaves no stale counts behind: they are read only under a name, so either
    // both are still empty or the entry is complete. One count is enough, and the missing one
    // becomes 0.
    if (name.empty() || (direct.empty() && cancelled.empty())) return;
    entries.push_back({name, direct_count(direct), cancelled_count(cancelled)});
    direct.clear();
    cancelled.clear();
  };
  for_each_trimmed_line(answer, [&](std::string_view line) {
    if (line.starts_with("<STATNAME>") && line.ends_with("</STATNAME>")) {
      // The entry before must be stored while its name and counts are still held.
      finish_entry();
      name = tag_value(line, "<STATNAME>", "</STATNAME>");
      // A new name also ends a value block that was never closed, so its counts are read only
      // after a STATVALUE line of its own.
      in_value = false;
    } else if (line.starts_with("<STATVALUE>")) {
      // Only the lines after this one are searched for counts; anything else on the opening line
      // is passed over.
      in_value = true;
    } else if (line.starts_with("</STATVALUE>")) {
      in_value = false;
    } else if (in_value && !name.empty()) {
      if (line.starts_with("<STATDIRECT>") && line.ends_with("</STATDIRECT>")) {
        direct = tag_value(line, "<STATDIRECT>", "</STATDIRECT>");
      } else if (line.starts_with("<STATCANCELLED>") && line.ends_with("</STATCANCELLED>")) {
        cancelled = tag_value(line, "<STATCANCELLED>", "</STATCANCELLED>");
      }
    }
  });
  // No name line follows the last entry, so it is stored here.
  finish_entry();
  if (entries.empty()) throw core::Error("No statistics data found in Tally response");
  core::out::print("Extracted {} statistics entries", entries.size());

  const auto first_account = std::find_if(entries.begin(), entries.end(),
                                          [](const StatisticsEntry& entry) { return entry.name == kFirstAccountType; });
  // For Sales, Payment, Groups, Ledgers the split is 2, giving two voucher types and two account
  // types. Without a "Groups" entry the split is the number of entries: all are voucher types, and
  // the account types are an empty object with totals of 0.
  const auto split = static_cast<std::size_t>(first_account - entries.begin());
  const Statistics voucher_types = collect_statistics(std::span(entries).first(split));
  const Statistics account_types = collect_statistics(std::span(entries).subspan(split));
  ReportKeys keys;
  keys.written.emplace("account_totals", totals_json(account_types));
  keys.written.emplace("account_types", statistics_to_json(account_types));
  keys.written.emplace("voucher_totals", totals_json(voucher_types));
  keys.written.emplace("voucher_types", statistics_to_json(voucher_types));
  // These are counts of distinct names, which may be fewer than the entries printed above.
  keys.items = {voucher_types.size(), account_types.size()};
  return keys;
}

// The request is taken by value and lives as long as the task, but services is only a reference:
// the caller must keep it alive until the task is done.
core::Task<ReportResponse> extract_tally_statistics(const seam::Services& services, StatisticsRequest request) {
  std::string company = std::move(request.company_name).value_or("");
  // Built before the next statement moves the company name away.
  std::string tally_request = build_request(company);
  // The last two lists hold extra lines to print and the values of extra columns; kTable has no
  // extra columns, so the last stays empty.
  Extraction extraction{
      std::move(request.client_id), std::move(request.firm_id), std::move(company), std::move(tally_request), {}, {}};
  auto run = run_extraction(services, kReport, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::statistics
