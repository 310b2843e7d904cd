/*
 * Turns a bill list from Tally into the keys of a report and hands the whole run to the shared
 * report pipeline. extract_bills builds the request, the table and the messages, and gives the
 * pipeline read_bills as its parser. That parser first gathers whole bills line by line, then
 * writes them out together with totals per party. Parsing is a small state machine, so a bill
 * depends on the order of the lines: its block first, then its amount and due date, then the
 * overdue line that lists it.
 */
#include "reports/bills.hpp"

#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/answer_lines.hpp"
#include "reports/answer_values.hpp"
#include "reports/profit_loss.hpp"
#include "reports/table_name.hpp"

namespace morvane::reports::bills {
namespace {

// The value of a line that is exactly one `tag` element, or none.
std::optional<std::string> tag_line(std::string_view line, std::string_view tag) {
  // Both ends have to match, so the caller must pass a trimmed line: "<BILLREF>A-1</BILLREF>"
  // gives "A-1", while the same element with more text after it gives none.
  const std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
  if (!line.starts_with(open) || !line.ends_with(close)) return std::nullopt;
  return profit_loss::extract_tag_value(line, tag);
}

// BILLCL's text: thousands separators removed, Tally's "(-)" a minus sign;
// anything else that does not read (a "Dr" or "Cr" among it) is 0.
double bill_amount(std::string_view text) {
  // The commas go before plain_figure sees the text, so their grouping is not checked here:
  // "(-)1,50,000.00" becomes "(-)150000.00" and then "-150000.00", and "12,5" reads as 125.
  std::string digits;
  for (const char c : text) {
    if (c != ',') digits.push_back(c);
  }
  return core::parse_float(trim_view(plain_figure(digits))).value_or(0.0);
}

// What a bill's amount adds to a sum: a value that is not finite is written
// as 0 and counts as 0.
double counted(double amount) { return std::isfinite(amount) ? amount : 0.0; }

// Joins parsing and writing into the single function that the report's parse field takes; an error
// thrown by the parser passes straight through.
ReportKeys read_bills(std::string_view answer) { return bills_keys(parse_bills_xml(answer)); }

// Tally writes a report one tag to a line inside its ENVELOPE; a bill list
// with nothing to list is that envelope alone. An error comes otherwise: a
// LINEERROR inside an envelope on one line, or plain text.
bool empty_report(std::string_view answer) {
  // One cursor serves the three calls below, and && runs them from left to right, so each call
  // goes on where the last one stopped. Blank lines are skipped, which leaves an empty view to
  // mean that the text has ended.
  LineCursor lines(answer);
  const auto next_filled = [&lines] {
    while (!lines.at_end()) {
      if (const std::string_view line = lines.next(); !line.empty()) return line;
    }
    return std::string_view();
  };
  return next_filled() == "<ENVELOPE>" && next_filled() == "</ENVELOPE>" && next_filled().empty();
}

}  // namespace

// Both texts are placed inside XML elements, so they are escaped first; a bare "&" in a company
// name would otherwise make the request malformed.
std::string build_request(std::string_view bill_type, std::string_view company_name) {
  return fmt::format(
      "<ENVELOPE>\n <HEADER>\n <VERSION>1</VERSION>\n <TALLYREQUEST>Export</TALLYREQUEST>\n <TYPE>Data</TYPE>\n"
      " <ID>{}</ID>\n </HEADER>\n <BODY>\n <DESC>\n <STATICVARIABLES>\n <SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>\n"
      " <SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n <EXPLODEFLAG>Yes</EXPLODEFLAG>\n </STATICVARIABLES>\n <FETCHLIST>\n"
      " <FETCH>BILLREF</FETCH>\n <FETCH>BILLDATE</FETCH>\n <FETCH>BILLDUE</FETCH>\n <FETCH>BILLPARTY</FETCH>\n"
      " <FETCH>BILLCL</FETCH>\n <FETCH>BILLOVERDUE</FETCH>\n </FETCHLIST>\n </DESC>\n </BODY>\n</ENVELOPE>",
      core::escape_xml(bill_type), core::escape_xml(company_name));
}

std::vector<Bill> parse_bills_xml(std::string_view answer) {
  // One text for every bill type, as the lines have always read.
  core::out::print("Processing Bills Payable XML response of length: {}", answer.size());
  // This check comes before the loop so that a blank answer gets its own message instead of the
  // one for an answer without bills.
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  std::vector<Bill> bills;
  Bill bill;
  bool in_block = false;
  for_each_trimmed_line(answer, [&](std::string_view line) {
    if (line.starts_with("<BILLFIXED>")) {
      // A fresh bill drops everything the one before it held, so a bill without a due date cannot
      // inherit its predecessor's. Inside the block only the date, reference and party are read;
      // an amount line there is passed over.
      bill = Bill{};
      in_block = true;
    } else if (line.starts_with("</BILLFIXED>")) {
      in_block = false;
    } else if (in_block) {
      if (auto value = tag_line(line, "BILLDATE")) {
        bill.date = std::move(value);
      } else if (auto value = tag_line(line, "BILLREF")) {
        bill.reference = std::move(value);
      } else if (auto value = tag_line(line, "BILLPARTY")) {
        bill.party = std::move(value);
      }
    } else if (const auto amount = tag_line(line, "BILLCL")) {
      // An empty amount element counts as 0 rather than as missing, so its bill can still be
      // listed; a bill with no amount line at all is not.
      bill.amount = amount->empty() ? 0.0 : bill_amount(*amount);
    } else if (auto due = tag_line(line, "BILLDUE")) {
      bill.due_date = std::move(due);
    } else if (const auto overdue = tag_line(line, "BILLOVERDUE")) {
      // Days that are not a whole number leave the bill's value as it was.
      if (const auto days = core::parse_int64(plain_figure(*overdue))) bill.overdue_days = days;
      // The bill is copied, not moved, because another overdue line may list it again. This test
      // also ensures that each listed bill has the amount and party that bills_keys reads without
      // checking.
      if (bill.amount && bill.party) bills.push_back(bill);
    }
  });
  // An empty list is a valid result only for a bare envelope. For any other answer it means that
  // nothing could be read, and throwing keeps that from passing as a report with no bills.
  if (bills.empty() && !empty_report(answer)) throw core::Error("No bills payable data found in Tally response");
  core::out::print("Extracted {} bills from Bills Payable response", bills.size());
  return bills;
}

ReportKeys bills_keys(const std::vector<Bill>& bills) {
  std::string bills_text;
  core::ArrayWriter list(bills_text);
  // The party is a view into the caller's bills, as are the keys of the map below, so the bills
  // must stay unchanged while the totals are in use.
  struct PartyTotal {
    std::string_view party;
    double amount = 0;
    std::size_t count = 0;
  };
  // The vector keeps the parties in order of first appearance; the map sorts by name and serves
  // only to find a party's place in the vector.
  std::vector<PartyTotal> parties;
  std::map<std::string_view, std::size_t, std::less<>> party_index;
  double total = 0;
  for (const auto& bill : bills) {
    // Amount and party are dereferenced unchecked, so a list built elsewhere must have both set in
    // each bill.
    const double amount = *bill.amount;
    core::ObjectWriter object(list.next());
    if (std::isfinite(amount)) {
      object.number("amount", amount);
    } else {
      object.written("amount", "0");
    }
    if (bill.date) object.string("date", *bill.date);
    if (bill.due_date) object.string("due_date", *bill.due_date);
    if (bill.overdue_days) object.written("overdue_days", std::to_string(*bill.overdue_days));
    object.string("party", *bill.party);
    if (bill.reference) object.string("reference", *bill.reference);
    object.close();

    // The sums use the same rule as the written amount, so one infinite value adds 0 here and does
    // not spoil the total.
    total += counted(amount);
    // The size is taken before the push, so it is the index the new entry will get. Parties A, B,
    // A get places 0, 1, 0, and A ends with a count of 2.
    const auto [at, added] = party_index.try_emplace(*bill.party, parties.size());
    if (added) parties.push_back({*bill.party});
    parties[at->second].amount += counted(amount);
    ++parties[at->second].count;
  }
  // The list must be closed before its text is moved into the keys.
  list.close();

  std::string parties_text;
  core::ArrayWriter party_list(parties_text);
  for (const auto& party : parties) {
    core::ObjectWriter(party_list.next())
        .number("amount", party.amount)
        .written("bill_count", std::to_string(party.count))
        .string("party", party.party)
        .close();
  }
  party_list.close();

  ReportKeys keys;
  keys.written.emplace("bills", std::move(bills_text));
  std::string summary;
  core::ObjectWriter(summary)
      .written("bills_count", std::to_string(bills.size()))
      .written("parties", parties_text)
      .number("total_amount", total)
      .close();
  keys.written.emplace("summary", std::move(summary));
  keys.items = {bills.size()};
  return keys;
}

core::Task<ReportResponse> extract_bills(const seam::Services& services, BillsRequest request) {
  // Comes first because it throws for a bill type that forms no table, before a request is built.
  const std::string table_name = report_table_name(request.bill_type, "bill type");
  const store::ReportTable table{
      .name = table_name, .extra_columns = {}, .primary_key = false, .save_style = store::SaveStyle::delete_and_insert};
  // The label goes into texts that are formatted again later, so braces in the caller's bill type
  // are escaped. A doubled "{{}}" leaves one "{}" for that later step: "Bills Payable" gives
  // "Failed to insert Bills Payable data: {}".
  const std::string label = escape_braces(request.bill_type);
  const std::string save_message = fmt::format("Failed to insert {} data: {{}}", label);
  const std::string delete_error = fmt::format("Error deleting existing {} record: {{}}", label);
  const std::string deleted = fmt::format("Deleted existing {} record (if any)", label);
  const std::string save_error = fmt::format("Error inserting {} data: {{}}", label);
  const std::string saved = fmt::format("{} saved to SQLite successfully", label);
  const std::string processed = fmt::format("Processed {} data successfully: {{}} bills", label);
  const Report report{.label = request.bill_type,
                      .table = table,
                      .save_message = save_message,
                      .lines = {.progress = true,
                                .request = true,
                                .fetch_error = true,
                                .answer = AnswerLines::length_and_long_sample,
                                .parse_error = true,
                                .delete_error = delete_error,
                                .deleted = deleted,
                                .save_error = save_error,
                                .saved = saved},
                      .parse = &read_bills,
                      .processed_line = processed};
  Extraction extraction{request.client_id,
                        request.firm_id,
                        request.company_name,
                        build_request(request.bill_type, request.company_name),
                        {},
                        {}};
  // The table, the messages and the request are held in this coroutine's frame, so they stay alive
  // until the awaited run ends.
  auto run = run_extraction(services, report, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::bills
