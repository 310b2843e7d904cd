#pragma once
// The one extraction pipeline every report plugs into: probe Tally, send the
// report's request, parse the answer, keep the data object as the client's
// and firm's row of the report's local table, copy it to the analytics
// server (or mark the table "pending" there), and answer a ReportResponse.
// What differs between reports is data of the report, never a branch here.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "reports/records.hpp"
#include "seam/services.hpp"
#include "store/report_tables.hpp"

namespace morvane::reports {

// What a report prints of the answer it received.
enum class AnswerLines {
  none,
  // "Received ... response", its length, and a sample only when longer than 200 bytes.
  length_and_long_sample,
  // The same, with the whole answer after "XML: " when it is 200 bytes or less.
  length_and_sample,
};

// The progress lines a report prints. Texts with "{}" take the error text;
// an empty text prints nothing.
struct PrintedLines {
  bool progress = true;  // `start`, `company`, the opening lines
  // The start line takes the label, the client and the firm; the company line
  // takes the request's company name, or `no_company` when that is empty.
  std::string_view start = "Starting {} extraction for client_id: {}, firm_id: {}";
  std::string_view company = "Company: {}";
  std::string_view no_company = {};
  bool request = true;      // "Sending {label} request to Tally"
  bool fetch_error = true;  // "Error fetching {label} from Tally: {}"
  AnswerLines answer = AnswerLines::length_and_sample;
  bool parse_error = true;  // "Error processing {label} XML: {}"
  std::string_view delete_error = {};
  std::string_view deleted = {};
  std::string_view save_error = {};
  std::string_view saved = {};
  // Before the analytics copy, with the label.
  std::string_view sync = "Starting ClickHouse sync for {} data";
};

// Nothing about Tally, its answer or the save: the first line is the
// analytics copy's.
inline constexpr PrintedLines kQuietLines{
    .progress = false, .request = false, .fetch_error = false, .answer = AnswerLines::none, .parse_error = false};

// A report's own keys of the data object, each value already written as
// JSON: a large report never becomes a tree of values on its way to the
// local table and the answer.
struct ReportKeys {
  std::map<std::string, std::string, std::less<>> written;
  // How many items of each kind the report read, in the order its processed
  // line prints them.
  std::vector<std::size_t> items;
};

// What a report supplies.
struct Report {
  // Stands in the report's messages ("Trial Balance").
  std::string_view label;
  const store::ReportTable& table;
  // The answer when the new row could not be written, with one "{}".
  std::string_view save_message;
  PrintedLines lines;
  // The report's own keys of the data object, from Tally's answer; throws
  // core::Error with the parser's text. Never called with an answer that has
  // a line longer than MORVANE_REPORT_LINE_MAX_BYTES: that fails the parse
  // step before it.
  ReportKeys (*parse)(std::string_view answer);
  // Printed once the data object is built, its "{}" taking the numbers of
  // items in order; empty prints nothing.
  std::string_view processed_line;
  // The answer of a saved extraction, with the label.
  std::string_view success_message = "{} extracted and saved successfully";
};

// One call's particulars.
struct Extraction {
  std::string client_id;
  std::string firm_id;
  std::string company_name;
  // The request text for Tally, its caller-given texts already escaped.
  std::string request;
  // Printed after the "Company: " line.
  std::vector<std::string> opening_lines;
  // Values of the table's extra columns, in their order; each is also a key
  // of the data object and of the analytics row.
  std::vector<std::string> extra_values;
};

// Runs one extraction. Expected failures are answered inside the
// ReportResponse; a status probe that cannot run and a local table that
// cannot be created throw core::Error with the command's error text.
core::Task<ReportResponse> run_extraction(const seam::Services& services, const Report& report, Extraction extraction);

// A caller-given name placed into one of a report's line patterns: its
// braces doubled, so that it prints as it stands.
std::string escape_braces(std::string_view text);

// The analytics server's table definition of a report table.
core::Json analytics_definition(const store::ReportTable& table);

// The row for the analytics server: the stored record with its guid, the
// data object as compact JSON text.
core::Json analytics_row(const store::ReportTable& table, const store::ReportRow& row);

}  // namespace morvane::reports
