/*
 * Asks Tally for a company's ratios and turns the XML answer into one JSON object that lists them
 * by category and once more under "all". The pipeline is given kReport and a request built from
 * the company name, and kReport points it to parse_ratio_analysis_xml for the answer. That parser
 * pairs name lines with value lines, and ratio() writes each pair as a finished JSON object at
 * once, calling category_of for its group and numeric_value for its number. The grouping
 * afterwards copies those finished texts and reads no value again.
 */
#include "reports/ratio_analysis.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "reports/answer_lines.hpp"
#include "reports/answer_values.hpp"

namespace morvane::reports::ratio_analysis {
namespace {

struct Category {
  // category_of and Ratio::category hand out views of this text, which is a literal and so lasts
  // as long as the program.
  std::string_view name;
  // Lower case, because category_of looks for them in a lower-cased name.
  std::vector<std::string_view> words;
};

// Tested in this order: "debt" decides before "debtor" could.
const std::array<Category, 4> kCategories{{
    {"Liquidity Ratios", {"working capital", "current ratio", "quick ratio", "cash", "bank"}},
    {"Solvency Ratios", {"debt", "equity"}},
    {"Profitability Ratios", {"profit", "operating cost", "gross", "return on"}},
    {"Efficiency Ratios", {"turnover", "inventory", "recv", "debtor", "creditor"}},
}};
constexpr std::string_view kOtherRatios = "Other Ratios";

// A decimal number: an optional sign, digits with a decimal point, an
// exponent; not the words parse_float also reads (inf, nan).
double read_decimal(std::string_view text) {
  // The sign is skipped just for the test of the first character; parse_float gets the text with
  // it, so "-0.5" stays negative.
  const std::string_view unsigned_part = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  if (unsigned_part.empty() ||
      !(std::isdigit(static_cast<unsigned char>(unsigned_part.front())) || unsigned_part.front() == '.')) {
    // "-inf" ends here, since "i" is neither a digit nor a point.
    return 0;
  }
  return core::parse_float(text).value_or(0);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// One ratio of the answer, its JSON already written so that the same text can go into its
// category's list and into "all".
struct Ratio {
  std::string_view category;
  std::string written;
};

Ratio ratio(std::string_view name, std::string_view value) {
  const std::string_view category = category_of(name);
  std::string written;
  core::ObjectWriter(written)
      .string("category", category)
      .boolean("is_credit", contains(value, "Cr"))
      .boolean("is_debit", contains(value, "Dr"))
      .boolean("is_percentage", contains(value, "%"))
      .boolean("is_ratio", contains(value, ":"))
      .string("name", name)
      .number("numeric_value", numeric_value(value))
      .string("value", value)
      .close();
  return {category, std::move(written)};
}

// The ratios of one category, in the answer's order.
std::string collect_category_ratios(const std::vector<Ratio>& ratios, std::string_view category) {
  std::string text;
  core::ArrayWriter list(text);
  for (const auto& ratio : ratios) {
    if (ratio.category == category) list.next().append(ratio.written);
  }
  list.close();
  return text;
}

}  // namespace

const store::ReportTable kTable{.name = "tally_ratio_analysis",
                                .extra_columns = {},
                                .primary_key = true,
                                .save_style = store::SaveStyle::delete_and_insert};

// kTable is defined above in the same file, so it is initialised before this record takes it.
const Report kReport{
    .label = "Ratio Analysis",
    .table = kTable,
    .save_message = "Failed to insert Ratio Analysis data: {}",
    .lines = {.progress = true,
              .request = true,
              .fetch_error = true,
              .answer = AnswerLines::length_and_long_sample,
              .parse_error = true,
              .delete_error = "Error deleting existing Ratio Analysis record: {}",
              .deleted = "Deleted existing Ratio Analysis record (if any)",
              .save_error = "Error inserting Ratio Analysis data: {}",
              .saved = "Ratio Analysis saved to SQLite successfully"},
    .parse = &parse_ratio_analysis_xml,
    .processed_line = "Processed Ratio Analysis data successfully",
};

// The company name is escaped because a character such as & in it would make the request malformed
// XML.
std::string build_request(std::string_view company_name) {
  return fmt::format(
      "<ENVELOPE>\n <HEADER>\n <VERSION>1</VERSION>\n <TALLYREQUEST>Export</TALLYREQUEST>\n <TYPE>Data</TYPE>\n"
      " <ID>Ratio Analysis</ID>\n </HEADER>\n <BODY>\n <DESC>\n <STATICVARIABLES>\n"
      " <SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>\n <SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n </STATICVARIABLES>\n"
      " </DESC>\n </BODY>\n</ENVELOPE>",
      core::escape_xml(company_name));
}

// "2.50 : 1" keeps the part before the colon and gives 2.5; "1,234.50 Dr" loses its comma and mark
// and gives 1234.5.
double numeric_value(std::string_view value) {
  if (value.empty()) return 0;
  std::string rest(value);
  for (const auto part : {",", "Dr", "Cr", "%"}) rest = core::replace_all(rest, part, "");
  // A view into rest, which must stay unchanged from here on.
  std::string_view number = trim_view(rest);
  // A ratio "a : b" reads as a.
  if (const auto colon = number.find(':'); colon != std::string_view::npos) number = number.substr(0, colon);
  return read_decimal(trim_view(plain_figure(number)));
}

// The order of kCategories decides, not the place of the word in the name: "Working Capital
// Turnover" holds both "working capital" and "turnover" and becomes a liquidity ratio.
std::string_view category_of(std::string_view name) {
  const std::string lowered = core::to_lower_unicode(name);
  for (const auto& category : kCategories) {
    if (std::any_of(category.words.begin(), category.words.end(),
                    [&](std::string_view word) { return contains(lowered, word); })) {
      return category.name;
    }
  }
  return kOtherRatios;
}

ReportKeys parse_ratio_analysis_xml(std::string_view answer) {
  core::out::print("Processing Ratio Analysis XML response of length: {}", answer.size());
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  std::vector<Ratio> ratios;
  // The name still waiting for its value, kept between lines because the two stand on separate
  // ones.
  std::optional<std::string> pending_name;
  // Each name takes the first value after it; a name without one is dropped.
  for_each_trimmed_line(answer, [&](std::string_view line) {
    // A line counts when it holds both the opening and the closing tag. A second name before any
    // value replaces the first: names A and B followed by the value 5 give B alone, with 5.
    if (line.starts_with("<RATIONAME>") && line.ends_with("</RATIONAME>")) {
      pending_name = tag_value(line, "<RATIONAME>", "</RATIONAME>");
    } else if (pending_name && line.starts_with("<RATIOVALUE>") && line.ends_with("</RATIOVALUE>")) {
      ratios.push_back(ratio(*pending_name, tag_value(line, "<RATIOVALUE>", "</RATIOVALUE>")));
      // Without this, a second value line would add another ratio under the same name.
      pending_name.reset();
    }
  });
  if (ratios.empty()) throw core::Error("No ratio analysis data found in Tally response");

  // Keys ascending: the category names, then "all".
  std::vector<std::string_view> names{kOtherRatios};
  for (const auto& category : kCategories) names.push_back(category.name);
  // Byte order puts capitals before small letters, so "all" can follow these names unsorted.
  std::sort(names.begin(), names.end());
  std::string text;
  core::ObjectWriter object(text);
  for (const auto name : names) {
    // A category without ratios gets no key, not an empty list.
    if (std::any_of(ratios.begin(), ratios.end(), [&](const Ratio& ratio) { return ratio.category == name; })) {
      object.written(name, collect_category_ratios(ratios, name));
    }
  }
  std::string all;
  core::ArrayWriter list(all);
  for (const auto& ratio : ratios) list.next().append(ratio.written);
  list.close();
  object.written("all", all);
  object.close();
  core::out::print("Extracted {} ratios from Ratio Analysis", ratios.size());

  ReportKeys keys;
  keys.written.emplace("ratios", std::move(text));
  // Counts each ratio once, although its text stands in the object twice.
  keys.items = {ratios.size()};
  return keys;
}

core::Task<ReportResponse> extract_ratio_analysis(const seam::Services& services, RatioAnalysisRequest request) {
  // company_name is copied, not moved, because build_request still reads it on the next line.
  Extraction extraction{std::move(request.client_id),
                        std::move(request.firm_id),
                        request.company_name,
                        build_request(request.company_name),
                        {},
                        {}};
  auto run = run_extraction(services, kReport, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::ratio_analysis
