/*
 * Checks how Tally's export text, a tab-separated header followed by records separated by CR LF,
 * becomes JSON rows. Names and types are drawn from a configured field list and matched to the
 * cells by position; the parser then adds client_id and fills in columns that certain tables must
 * have. Most results are compared as written JSON, because that tells 12 from 12.0 and null from
 * empty text. The last test joins the field list functions to the parser to show that their
 * positions agree.
 */
#include "tally/export_rows.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvane::tally {
namespace {

using core::Json;
using ::testing::ElementsAre;

// Rows as one compact JSON array, so value kinds show: 12 vs 12.0.
std::string rows_json(const std::vector<Json>& rows) { return core::write_json(Json(rows)); }

TEST(ExportRows, FieldNamesAndTypesWithDefaults) {
  // Each entry gives one name and one type even when it is malformed, so both lists stay six long.
  // A missing or non-text name becomes "unknown", and "field" is not used in its place; a missing
  // or non-text type becomes "text". "Logical" passes through with its capital letter.
  const Json fields = Json::parse(R"([
      {"name": "guid", "type": "text"},
      {"field": "Parent", "type": "number"},
      "not a mapping",
      {"name": 5, "type": 7},
      {"name": "amount"},
      {"name": "flag", "type": "Logical"}])");
  EXPECT_THAT(collect_field_names(fields), ElementsAre("guid", "unknown", "unknown", "unknown", "amount", "flag"));
  EXPECT_THAT(collect_field_types(fields), ElementsAre("text", "number", "text", "text", "text", "Logical"));

  // Anything but a list gives empty results and no error, the same as an empty list.
  for (const Json& not_a_list : {Json(), Json::object(), Json("fields"), Json::array()}) {
    SCOPED_TRACE(core::write_json(not_a_list));
    EXPECT_TRUE(collect_field_names(not_a_list).empty());
    EXPECT_TRUE(collect_field_types(not_a_list).empty());
  }
}

TEST(ExportRows, CellConversionByType) {
  struct Case {
    const char* type;
    std::string cell;
    const char* expected;  // the converted value as compact JSON
  };
  // A cell holding a single ñ counts as empty, but two of them are ordinary text. Rate, amount and
  // quantity give floats, so "12" becomes 12.0, while number gives an integer when the value is
  // whole: "1e3" becomes 1000 and "12.5" stays a fraction. Whole values beyond 64 bits are held at
  // the nearest limit, but infinity and NaN become null. Type names are case-sensitive, so
  // "Amount" is an unknown type and keeps "12" as text; an unknown type turns a blank cell into
  // null, where "text" keeps the spaces.
  const Case cases[] = {
      {"text", "Cash", R"("Cash")"},
      {"text", "   ", R"("   ")"},
      {"text", " a\r", R"(" a\r")"},
      {"text", "", "null"},
      {"text", "\u00F1", "null"},
      {"text", "\u00F1\u00F1", R"("ññ")"},
      {"date", "2024-04-01", R"("2024-04-01")"},
      {"date", " 1-Apr-24 ", R"(" 1-Apr-24 ")"},
      {"date", "\u00F1", "null"},
      {"date", " \u00A0", "null"},
      {"rate", "3.5", "3.5"},
      {"rate", "-0.5", "-0.5"},
      {"rate", "12", "12.0"},
      {"rate", "1e3", "1000.0"},
      {"rate", "nan", "null"},
      {"rate", "-inf", "null"},
      {"rate", "1e999", "null"},
      {"rate", "1,000.50", "null"},
      {"rate", "(-)5", "null"},
      {"rate", " 5", "null"},
      {"rate", "", "null"},
      {"amount", "\u00F1", "null"},
      {"quantity", "-2.25", "-2.25"},
      {"number", "12", "12"},
      {"number", "+7", "7"},
      {"number", " 7", "null"},
      {"number", "12.0", "12"},
      {"number", "12.5", "12.5"},
      {"number", "1e3", "1000"},
      {"number", "-0.0", "0"},
      {"number", "9223372036854775807", "9223372036854775807"},
      {"number", "9223372036854775808", "9223372036854775807"},
      {"number", "-9223372036854775809", "-9223372036854775808"},
      {"number", "1e300", "9223372036854775807"},
      {"number", "-1e300", "-9223372036854775808"},
      {"number", "inf", "null"},
      {"number", "NaN", "null"},
      {"number", "abc", "null"},
      {"number", "", "null"},
      {"logical", "1", "1"},
      {"logical", "Yes", "null"},
      {"Amount", "12", R"("12")"},
      {"money", "  ", "null"},
      {"money", "\u00F1", "null"},
  };
  for (const auto& [type, cell, expected] : cases) {
    SCOPED_TRACE(std::string(type) + " [" + cell + "]");
    // A leading text column keeps the record line from being empty.
    const auto rows = parse_export_rows("k\tv\r\nx\t" + cell, "mst_x", {"text", type}, "c1");
    // Asserted, not merely expected, because the next line indexes the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(core::write_json(rows[0]["v"]), expected);
  }
}

TEST(ExportRows, RequiredColumnDefaults) {
  struct Case {
    const char* table;
    const char* column;
    const char* type;
    std::string cell;
    const char* expected;
  };
  // The default follows the column's type: 0.0 for amount and quantity, 0 for number and empty
  // text for text or an unknown type. It replaces only a missing value, so -12.5 is kept. One
  // leading "raw_" is ignored when the table is matched, which is why raw_trn_bill has the default
  // while raw_raw_trn_bill and xraw_trn_bill do not. The match is exact and case-sensitive.
  const Case cases[] = {
      {"trn_bill", "amount", "amount", "abc", "0.0"},
      {"trn_bill", "amount", "amount", "", "0.0"},
      {"trn_bill", "amount", "amount", "\u00F1", "0.0"},
      {"trn_bill", "amount", "amount", "inf", "0.0"},
      {"trn_bill", "amount", "amount", "-12.5", "-12.5"},
      {"trn_accounting", "amount", "number", "x", "0"},
      {"trn_inventory_accounting", "amount", "text", "", R"("")"},
      {"trn_inventory_accounting", "amount", "money", "  ", R"("")"},
      {"trn_inventory", "quantity", "quantity", "   ", "0.0"},
      // A date that is empty converts to null; the table then supplies 0.
      {"trn_inventory", "quantity", "date", "\u00F1", "0.0"},
      // The shipped configuration's names for the same tables.
      {"raw_trn_bill", "amount", "amount", "abc", "0.0"},
      {"raw_trn_accounting", "amount", "amount", "", "0.0"},
      {"raw_trn_inventory_accounting", "amount", "text", "", R"("")"},
      {"raw_trn_inventory", "quantity", "quantity", "", "0.0"},
      // Only the named table's column is required.
      {"trn_inventory", "amount", "amount", "abc", "null"},
      {"trn_bills", "amount", "amount", "abc", "null"},
      {"TRN_BILL", "amount", "amount", "abc", "null"},
      {"raw_raw_trn_bill", "amount", "amount", "abc", "null"},
      {"xraw_trn_bill", "amount", "amount", "abc", "null"},
  };
  for (const auto& [table, column, type, cell, expected] : cases) {
    SCOPED_TRACE(std::string(table) + " " + column + " " + type + " [" + cell + "]");
    const auto rows = parse_export_rows(std::string("k\t") + column + "\r\nx\t" + cell, table, {"text", type}, "c1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(core::write_json(rows[0][column]), expected);
  }
}

TEST(ExportRows, RowsFromTheRowText) {
  struct Case {
    const char* label;
    std::string text;
    std::string table;
    std::vector<std::string> types;
    std::string expected;
  };
  // In the case with trimmed names the middle column has a blank name and is dropped, yet c still
  // takes the third cell and the third type: "z" is no number, so c is null. Had the positions
  // closed up, c would have been the text "y". An empty line is skipped, but a line of two spaces
  // is a record. The default for is_simple_unit applies only when the column is absent, so a null
  // from the cell stays, unlike the required amount and quantity columns, where null is replaced
  // too.
  const Case cases[] = {
      {"header, empty line and one record",
       "a\tb\tc\r\n\r\nx\t12\t3.5",
       "mst_x",
       {"text", "number", "rate"},
       R"([{"a":"x","b":12,"c":3.5,"client_id":"c1"}])"},
      {"nothing after the header but CR LF", "a\tb\r\n", "mst_x", {"text", "text"}, "[]"},
      {"no CR LF at all: a header only", "a\tb", "mst_x", {"text", "text"}, "[]"},
      {"empty text", "", "mst_x", {}, "[]"},
      {"empty lines are skipped, blank ones are records",
       "a\r\n\r\nx\r\n\r\n  \r\ny",
       "mst_x",
       {"text"},
       R"([{"a":"x","client_id":"c1"},{"a":"  ","client_id":"c1"},{"a":"y","client_id":"c1"}])"},
      {"fewer cells convert as empty, more are dropped",
       "a\tb\tc\r\nx\r\n1\t2\t3\t4",
       "mst_x",
       {"text", "number", "text"},
       R"([{"a":"x","b":null,"c":null,"client_id":"c1"},{"a":"1","b":2,"c":"3","client_id":"c1"}])"},
      {"names are trimmed, a blank name drops its column and keeps positions",
       " a \t \u00A0 \t\u3000c\r\nx\ty\tz",
       "mst_x",
       {"text", "text", "number"},
       R"([{"a":"x","c":null,"client_id":"c1"}])"},
      {"a later column of the same name wins",
       "a\ta\r\n1\t2",
       "mst_x",
       {"number", "text"},
       R"([{"a":"2","client_id":"c1"}])"},
      {"a configured client_id keeps its value",
       "client_id\tb\r\nfrom-tally\t1",
       "mst_x",
       {"text", "number"},
       R"([{"b":1,"client_id":"from-tally"}])"},
      {"missing types count as text", "a\tb\r\n1\t2", "mst_x", {"number"}, R"([{"a":1,"b":"2","client_id":"c1"}])"},
      {"a lone CR or LF stays inside a cell",
       "a\tb\r\nx\ny\tz\r",
       "mst_x",
       {"text", "text"},
       R"([{"a":"x\ny","b":"z\r","client_id":"c1"}])"},
      {"trn_bill without an amount column",
       "guid\r\ng1\r\ng2",
       "trn_bill",
       {"text"},
       R"([{"amount":0.0,"client_id":"c1","guid":"g1"},{"amount":0.0,"client_id":"c1","guid":"g2"}])"},
      {"trn_inventory without a quantity column",
       "guid\r\ng1",
       "trn_inventory",
       {"text"},
       R"([{"client_id":"c1","guid":"g1","quantity":0.0}])"},
      {"a required column name is matched after trimming",
       "\u00A0amount \r\nx",
       "trn_accounting",
       {"amount"},
       R"([{"amount":0.0,"client_id":"c1"}])"},
      {"mst_uom without is_simple_unit",
       "name\r\nNos",
       "mst_uom",
       {"text"},
       R"([{"client_id":"c1","is_simple_unit":true,"name":"Nos"}])"},
      {"raw_mst_uom without is_simple_unit",
       "name\r\nNos",
       "raw_mst_uom",
       {"text"},
       R"([{"client_id":"c1","is_simple_unit":true,"name":"Nos"}])"},
      {"mst_uom keeps its own is_simple_unit, null included",
       "name\tis_simple_unit\r\nNos\t0\r\nBox\t\u00F1",
       "mst_uom",
       {"text", "logical"},
       R"([{"client_id":"c1","is_simple_unit":0,"name":"Nos"},{"client_id":"c1","is_simple_unit":null,"name":"Box"}])"},
  };
  for (const auto& [label, text, table, types, expected] : cases) {
    SCOPED_TRACE(label);
    // The expected text lists the keys alphabetically, as they are written out, and not in the
    // order of the columns.
    EXPECT_EQ(rows_json(parse_export_rows(text, table, types, "c1")), expected);
  }
}

TEST(ExportRows, ColumnsFollowTheFieldList) {
  // The import builds the header from the field names; a field without a name
  // or type must not shift the columns after it.
  const Json fields = Json::parse(R"([
      {"name": "guid", "type": "text"},
      {"field": "Parent", "type": "number"},
      {"name": "opening", "field": "OpeningBalance"},
      {"name": "alter_id", "type": "number"}])");
  // The separator goes before each name but the first, so the header has as many columns as the
  // field list has entries.
  std::string header;
  for (const std::string& name : collect_field_names(fields)) header += (header.empty() ? "" : "\t") + name;
  const auto rows =
      parse_export_rows(header + "\r\n\r\ng1\t5\t-10.5\t77", "mst_ledger", collect_field_types(fields), "c1");
  // The header reads guid, unknown, opening, alter_id, so the nameless second field still uses up
  // the cell 5 and alter_id gets 77. Opening has no type and counts as text, which leaves "-10.5"
  // in quotes.
  EXPECT_EQ(rows_json(rows), R"([{"alter_id":77,"client_id":"c1","guid":"g1","opening":"-10.5","unknown":5}])");
}

}  // namespace
}  // namespace morvane::tally
