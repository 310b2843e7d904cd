// The statistics and ratio analysis reports: the texts Tally receives, and
// Tally's answer lines as the entries and ratios each report reads.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "parser_cases.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/statistics.hpp"

namespace morvane::reports {
namespace {

using core::Json;

TEST(StatisticsAndRatioRequests, AreTheTextsTallyExpects) {
  // An empty company name leaves the SVCURRENTCOMPANY line out altogether instead of sending an
  // empty one.
  const std::string statistics = statistics::build_request("");
  EXPECT_EQ(statistics,
            "<ENVELOPE>\n<HEADER>\n<VERSION>1</VERSION>\n<TALLYREQUEST>EXPORT</TALLYREQUEST>\n<TYPE>Data</TYPE>\n"
            "<ID>Statistics</ID>\n</HEADER>\n<BODY>\n<DESC>\n<STATICVARIABLES>\n"
            "<SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>\n</STATICVARIABLES>\n</DESC>\n</BODY>\n</ENVELOPE>");
  EXPECT_EQ(statistics.size(), 250u);
  // A named company is asked for by name, as every other report asks.
  EXPECT_EQ(statistics::build_request("A & B <Ltd>"),
            "<ENVELOPE>\n<HEADER>\n<VERSION>1</VERSION>\n<TALLYREQUEST>EXPORT</TALLYREQUEST>\n<TYPE>Data</TYPE>\n"
            "<ID>Statistics</ID>\n</HEADER>\n<BODY>\n<DESC>\n<STATICVARIABLES>\n"
            "<SVCURRENTCOMPANY>A &amp; B &lt;Ltd&gt;</SVCURRENTCOMPANY>\n"
            "<SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>\n</STATICVARIABLES>\n</DESC>\n</BODY>\n</ENVELOPE>");
  // This text differs from the statistics one in the case of Export, the leading spaces and the
  // plain XML format, so the two builders cannot simply be merged.
  EXPECT_EQ(ratio_analysis::build_request("A & B <Ltd>"),
            "<ENVELOPE>\n <HEADER>\n <VERSION>1</VERSION>\n <TALLYREQUEST>Export</TALLYREQUEST>\n <TYPE>Data</TYPE>\n"
            " <ID>Ratio Analysis</ID>\n </HEADER>\n <BODY>\n <DESC>\n <STATICVARIABLES>\n"
            " <SVCURRENTCOMPANY>A &amp; B &lt;Ltd&gt;</SVCURRENTCOMPANY>\n <SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n"
            " </STATICVARIABLES>\n </DESC>\n </BODY>\n</ENVELOPE>");
}

// ---- Statistics

std::string entry(std::string_view name, std::string_view direct, std::string_view cancelled) {
  // Each tag is an element of its own in the list because the parser works by line: a count
  // written on the opening STATVALUE line is ignored, as a case below shows. An empty argument
  // still writes its tag, with nothing inside.
  return lines({"<STATNAME>" + std::string(name) + "</STATNAME>", "<STATVALUE>",
                "<STATDIRECT>" + std::string(direct) + "</STATDIRECT>",
                "<STATCANCELLED>" + std::string(cancelled) + "</STATCANCELLED>", "</STATVALUE>"});
}

// The expected value for one name. A count that is empty in the answer appears here as 0, not as a
// missing key.
Json counts(std::int64_t direct, std::int64_t cancelled) {
  return {{"STATDIRECT", direct}, {"STATCANCELLED", cancelled}};
}

// The expected sums over one side of the report, which use other key names than the single entries
// do.
Json totals(std::int64_t direct, std::int64_t cancelled) {
  return {{"total_direct", direct}, {"total_cancelled", cancelled}};
}

Json parse_statistics(std::string_view answer) { return as_json(statistics::parse_statistics_xml(answer)); }

TEST(Statistics, CountsReadWholeNumbersOnly) {
  // Commas are accepted in Indian and in Western grouping, so 1,23,456 and 123,456 both give
  // 123456, but the last group must have three digits: 12,34 gives 0. A word after the number is
  // dropped, as in 12 Nos, while a second number or a decimal point makes the whole text 0. The
  // largest 64-bit value is read, and one more gives 0 instead of wrapping round.
  const std::vector<std::pair<std::string, std::int64_t>> direct{{"12", 12},
                                                                 {"+7", 7},
                                                                 {"-3", -3},
                                                                 {"", 0},
                                                                 {"1,234", 1234},
                                                                 {"1,23,456", 123456},
                                                                 {"123,456", 123456},
                                                                 {"1,0,0", 0},
                                                                 {"12,34", 0},
                                                                 {"1 234", 0},
                                                                 {"12.0", 0},
                                                                 {"abc", 0},
                                                                 {"12 Nos", 12},
                                                                 {"9223372036854775807", 9223372036854775807},
                                                                 {"9223372036854775808", 0}};
  for (const auto& [text, value] : direct) EXPECT_EQ(statistics::direct_count(text), value) << text;
  // Two forms count: a bare whole number, or digits directly followed by the word cancelled inside
  // brackets. The first bracket wins, so 15 is read and the later 3 ignored. A space before the
  // word gives 0, unlike the trailing word a direct count may have. Grouping and overflow follow
  // the same rules as above, so (1,2cancelled) is 0.
  const std::vector<std::pair<std::string, std::int64_t>> cancelled{{"(2cancelled)", 2},
                                                                    {"2", 2},
                                                                    {"2 cancelled", 0},
                                                                    {"(2 cancelled)", 0},
                                                                    {"x(15cancelled) (3cancelled)", 15},
                                                                    {"(99999999999999999999cancelled)", 0},
                                                                    {"Cancelled", 0},
                                                                    {"", 0},
                                                                    {"(1,234cancelled)", 1234},
                                                                    {"(1,2cancelled)", 0},
                                                                    {"1,234", 1234}};
  for (const auto& [text, value] : cancelled) EXPECT_EQ(statistics::cancelled_count(text), value) << text;
}

TEST(Statistics, ParserSplitsVoucherTypesFromAccountTypesAtGroups) {
  core::out::Capture capture;
  // The entry named exactly Groups moves itself and all that follow to the account types; the
  // lower-case spelling does not. An entry needs at least one count with text in it, so Journal
  // with two empty counts is dropped while Payment with 3 and an empty one stays. The CRLF case
  // has no closing STATVALUE line, and its entry must still be kept at the end of the answer.
  const struct {
    std::string name;
    std::string answer;
    Json voucher_types, account_types;
  } cases[] = {
      {"one entry", entry("Payment", "12", "(2cancelled)"), {{"Payment", counts(12, 2)}}, Json::object()},
      {"Groups opens the account types",
       entry("Payment", "3", "") + entry("Receipt", "4", "1") + entry("Groups", "28", "") + entry("Ledgers", "300", ""),
       {{"Payment", counts(3, 0)}, {"Receipt", counts(4, 1)}},
       {{"Groups", counts(28, 0)}, {"Ledgers", counts(300, 0)}}},
      {"groups in lower case does not",
       entry("Payment", "3", "") + entry("groups", "28", ""),
       {{"Payment", counts(3, 0)}, {"groups", counts(28, 0)}},
       Json::object()},
      {"Groups first",
       entry("Groups", "28", "") + entry("Ledgers", "1", ""),
       Json::object(),
       {{"Groups", counts(28, 0)}, {"Ledgers", counts(1, 0)}}},
      {"a name without values, or with empty ones, is no entry",
       lines({"<STATNAME>Contra</STATNAME>"}) + entry("Journal", "", "") + entry("Sales", "5", ""),
       {{"Sales", counts(5, 0)}},
       Json::object()},
      {"a count outside the value block, or on its opening line, is not read",
       lines({"<STATNAME>Sales</STATNAME>", "<STATDIRECT>9</STATDIRECT>", "<STATVALUE><STATDIRECT>8</STATDIRECT>",
              "<STATCANCELLED>1</STATCANCELLED>", "</STATVALUE>", "<STATDIRECT>7</STATDIRECT>"}),
       {{"Sales", counts(0, 1)}},
       Json::object()},
      {"a later count line replaces the earlier",
       lines({"<STATNAME>Sales</STATNAME>", "<STATVALUE>", "<STATDIRECT>1</STATDIRECT>", "<STATDIRECT>2</STATDIRECT>",
              "</STATVALUE>"}),
       {{"Sales", counts(2, 0)}},
       Json::object()},
      {"the same name twice keeps the last",
       entry("Sales", "12", "") + entry("Sales", "5", ""),
       {{"Sales", counts(5, 0)}},
       Json::object()},
      {"indented lines with CRLF",
       "  <STATNAME> Debit Note </STATNAME>\r\n\t<STATVALUE>\r\n <STATDIRECT> 4 </STATDIRECT>\r\n",
       {{"Debit Note", counts(4, 0)}},
       Json::object()},
      {"names decoded, counts grouped",
       entry("Sales &amp; Returns", "1,234", "(1,000cancelled)"),
       {{"Sales & Returns", counts(1234, 1000)}},
       Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both maps are expected in every case; the side without entries is an empty object, not a
    // missing key.
    const Json parsed = parse_statistics(c.answer);
    EXPECT_EQ(parsed["voucher_types"], c.voucher_types);
    EXPECT_EQ(parsed["account_types"], c.account_types);
    // The totals are summed from the expected map and so count a repeated name once: Sales with 12
    // and then 5 must total 5, not 17.
    std::int64_t direct = 0, cancelled = 0;
    for (const auto& [name, value] : c.voucher_types.items()) {
      direct += value["STATDIRECT"].get<std::int64_t>();
      cancelled += value["STATCANCELLED"].get<std::int64_t>();
    }
    EXPECT_EQ(parsed["voucher_totals"], totals(direct, cancelled));
  }
  // Groups is itself one of the account types, so its count belongs to the total: 28 + 300 = 328.
  EXPECT_EQ(parse_statistics(entry("Groups", "28", "") + entry("Ledgers", "300", ""))["account_totals"],
            totals(328, 0));
  // The printed number covers both sides of the report together; Groups and Ledgers alone already
  // make 2.
  EXPECT_THAT(capture.out_lines(), testing::Contains("Extracted 2 statistics entries"));

  // An answer of nothing but white space is treated as empty and gets a different message from one
  // that has lines but no entries.
  EXPECT_EQ(error_of(&parse_statistics, " \r\n\t"), "Empty response from Tally");
  // Two names without a value block make no entry, and that is an error, not an empty report.
  EXPECT_EQ(error_of(&parse_statistics, lines({"<STATNAME>Sales</STATNAME>", "<STATNAME>Receipt</STATNAME>"})),
            "No statistics data found in Tally response");
}

// ---- Ratio analysis

Json parse_ratios(std::string_view answer) {
  // Drops the outer object so that the tests compare just the categories and the full list.
  return as_json(ratio_analysis::parse_ratio_analysis_xml(answer)).at("ratios");
}

TEST(RatioAnalysis, NumericValue) {
  // With a colon, the part before it is the value, so 2.35 : 1 gives 2.35 and the right side is
  // not looked at. The (-) prefix makes the number negative, while Dr and Cr do not affect the
  // sign. Commas are removed without checking the grouping, so 1,0,0 is 100 here although it is 0
  // as a count. One trailing word is allowed, two are not: 45 days is 45 and 45 days ago is 0.
  // Exponents are read, but the words inf and nan give 0.
  const std::vector<std::pair<std::string, double>> values{{"2.35 : 1", 2.35},
                                                           {"18.25 %", 18.25},
                                                           {"1,500.00 Dr", 1500},
                                                           {"12,34,567.89 Cr", 1234567.89},
                                                           {"(-)4.50 %", -4.5},
                                                           {"-4.50", -4.5},
                                                           {"abc : 2", 0},
                                                           {" 3 : x", 3},
                                                           {"", 0},
                                                           {"45 days", 45},
                                                           {"1e3", 1000},
                                                           {"inf", 0},
                                                           {"nan", 0},
                                                           {".5", 0.5},
                                                           {"DrCr%", 0},
                                                           {"1,0,0", 100},
                                                           {"(-)2.35 : 1", -2.35},
                                                           {"(-)12.50 days", -12.5},
                                                           {"45 days ago", 0},
                                                           {"inf days", 0},
                                                           {"(-)1,500.00 Dr", -1500}};
  // Exact equality is intended: the value read must be the same double as the literal, with no
  // rounding on the way.
  for (const auto& [text, value] : values) EXPECT_EQ(ratio_analysis::numeric_value(text), value) << text;
}

TEST(RatioAnalysis, CategoryByTheFirstGroupOfWords) {
  // The words are tried group by group and the first hit decides, so a name ends up in one
  // category. Ratio decides nothing, since it occurs in both liquidity and solvency names. Letter
  // case is ignored for plain letters, but the dotted capital İ does not count as an i, so that
  // name falls through to Other Ratios, as does an empty one.
  const std::vector<std::pair<std::string, std::string>> names{{"Current Ratio", "Liquidity Ratios"},
                                                               {"Cash-in-Hand", "Liquidity Ratios"},
                                                               {"Working Capital", "Liquidity Ratios"},
                                                               {"Bank OD A/c", "Liquidity Ratios"},
                                                               {"Debt/Equity Ratio", "Solvency Ratios"},
                                                               {"Sundry Debtors", "Solvency Ratios"},
                                                               {"Gross Profit %", "Profitability Ratios"},
                                                               {"Return on Investment %", "Profitability Ratios"},
                                                               {"Operating Cost %", "Profitability Ratios"},
                                                               {"Inventory Turnover", "Efficiency Ratios"},
                                                               {"Wkg. Capital Turnover", "Efficiency Ratios"},
                                                               {"Sundry Creditors", "Efficiency Ratios"},
                                                               {"Recv. Turnover in days", "Efficiency Ratios"},
                                                               {"CURRENT RATIO", "Liquidity Ratios"},
                                                               {"Sales Accounts", "Other Ratios"},
                                                               {"", "Other Ratios"},
                                                               {"İNVENTORY", "Other Ratios"}};
  for (const auto& [name, category] : names) EXPECT_EQ(ratio_analysis::category_of(name), category) << name;
}

// The number is taken as Json and not as double so that a case can expect null. The value is
// copied into its field, not moved, because the flags after it still search the text: 1,500.00 Dr
// sets is_debit and nothing else.
Json ratio(std::string name, std::string value, Json number, std::string category) {
  return {{"name", std::move(name)},
          {"value", value},
          {"numeric_value", std::move(number)},
          {"is_debit", value.find("Dr") != std::string::npos},
          {"is_credit", value.find("Cr") != std::string::npos},
          {"is_percentage", value.find('%') != std::string::npos},
          {"is_ratio", value.find(':') != std::string::npos},
          {"category", std::move(category)}};
}

TEST(RatioAnalysis, ParserPairsEachNameWithTheFirstValueAfterIt) {
  core::out::Capture capture;
  // A name waits for the next value and is used up by it. Thus 1.00 has no name and is skipped,
  // Dropped is replaced by Current Ratio before any value comes, the unknown X line between name
  // and value does no harm, and 9 finds its name already taken.
  const Json parsed = parse_ratios(lines({
      "<RATIOVALUE>1.00</RATIOVALUE>",  // no name yet
      "<RATIONAME>Dropped</RATIONAME>",
      "<RATIONAME> Current Ratio </RATIONAME>",
      "<X>",
      "  <RATIOVALUE> 2.35 : 1 </RATIOVALUE>",
      "<RATIOVALUE>9</RATIOVALUE>",  // its name is taken
      "<RATIONAME>Sundry Debtors</RATIONAME>",
      "<RATIOVALUE>1,500.00 Dr</RATIOVALUE>",
      "<RATIONAME>Nett Profit %</RATIONAME>",
      "<RATIOVALUE>(-)4.50 %</RATIOVALUE>",
      "<RATIONAME>Stock &amp; Stores</RATIONAME>",
      "<RATIOVALUE></RATIOVALUE>",
      "<RATIONAME>Recv. Turnover in days</RATIONAME>",
      "<RATIOVALUE>45 days</RATIOVALUE>",
      "<RATIONAME>Big</RATIONAME>",
      "<RATIOVALUE>1e999</RATIOVALUE>",
  }));
  const Json current = ratio("Current Ratio", "2.35 : 1", 2.35, "Liquidity Ratios");
  const Json debtors = ratio("Sundry Debtors", "1,500.00 Dr", 1500.0, "Solvency Ratios");
  const Json profit = ratio("Nett Profit %", "(-)4.50 %", -4.5, "Profitability Ratios");
  // An empty value still makes a ratio, with the number 0, unlike the statistics parser, which
  // drops an entry whose counts are empty. The name is compared after decoding.
  const Json stock = ratio("Stock & Stores", "", 0.0, "Other Ratios");
  const Json days = ratio("Recv. Turnover in days", "45 days", 45.0, "Efficiency Ratios");
  // 1e999 is too large for a double and becomes infinity, for which JSON has no number, so null is
  // expected; the text itself is kept.
  const Json big = ratio("Big", "1e999", nullptr, "Other Ratios");
  // Each ratio appears twice, in the full list and in its category, and both keep the order of the
  // answer, so stock comes before big under Other Ratios.
  EXPECT_EQ(parsed, (Json{{"all", {current, debtors, profit, stock, days, big}},
                          {"Liquidity Ratios", {current}},
                          {"Solvency Ratios", {debtors}},
                          {"Profitability Ratios", {profit}},
                          {"Efficiency Ratios", {days}},
                          {"Other Ratios", {stock, big}}}));
  // Seven names and eight values come in, but just six pairs are formed, and the pairs are what is
  // counted.
  EXPECT_THAT(capture.out_lines(), testing::Contains("Extracted 6 ratios from Ratio Analysis"));

  const Json one = parse_ratios(lines({"<RATIONAME>Inventory Turnover</RATIONAME>", "<RATIOVALUE>3</RATIOVALUE>"}));
  // The two keys are the full list and the one category in use; categories without a ratio are
  // left out, so readers must test for a key before using it.
  EXPECT_EQ(one.size(), 2u);
  EXPECT_TRUE(one.contains("Efficiency Ratios"));

  // Calls the parser without the step that picks out ratios, so the error caught is the parser's
  // own.
  const auto parse = [](std::string_view answer) { return ratio_analysis::parse_ratio_analysis_xml(answer); };
  EXPECT_EQ(error_of(parse, "\n \n"), "Empty response from Tally");
  // A ratio needs both halves: names without a value fail here, and a value without a name fails
  // below with the same message.
  EXPECT_EQ(error_of(parse, lines({"<RATIONAME>A</RATIONAME>", "<RATIONAME>B</RATIONAME>"})),
            "No ratio analysis data found in Tally response");
  EXPECT_EQ(error_of(parse, lines({"<RATIOVALUE>1</RATIOVALUE>"})), "No ratio analysis data found in Tally response");
}

}  // namespace
}  // namespace morvane::reports
