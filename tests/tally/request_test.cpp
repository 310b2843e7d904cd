/*
 * Checks, as exact text, the XML requests that build_tdl_request and add_alter_id_filter make from
 * a JSON table definition and a settings map. A request runs in a fixed order: header with period
 * and company, report and form, parts, lines, fields, and last the collection with its filters and
 * formulas. The first tests compare two requests whole; the later ones each cut out one stretch
 * between two known tags and run it through a table of cases. Nothing is sent to Tally: each
 * expectation is literal text, so a change of even one blank in the request fails here. The last
 * test covers core::escape_xml, whose replacements are also expected in the period and company
 * values.
 */
#include "tally/request.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace morvane::tally {
namespace {

using core::Json;

// The empty company leaves the SVCURRENTCOMPANY element out, so expectations built on these
// settings hold none. Server and port are present as in a full settings map, but they do not
// appear in the request text.
const Settings kDefaultSettings{
    {"server", "localhost"}, {"port", "9000"}, {"from_date", "2024-04-01"}, {"to_date", "2025-03-31"}, {"company", ""}};

// The SET element of a one-field table's only field.
std::string set_element_of(const Json& field) {
  // The table holds nothing but the field list, so the field is numbered 01 and both markers used
  // below are known in advance, whatever the field itself contains.
  const std::string request = build_tdl_request(Json{{"fields", Json::array({field})}}, kDefaultSettings);
  const std::string open = R"(<FIELD NAME="Fld01">)";
  const std::size_t begin = request.find(open) + open.size();
  // The cut starts after the opening FIELD tag and stops before XMLTAG, so the result includes the
  // SET tags: a field Name of type text gives "<SET>$Name</SET>".
  return request.substr(begin, request.find("<XMLTAG>F01</XMLTAG>") - begin);
}

// The smallest useful table, compared whole, so the order of the elements is fixed as well as
// their text. Neither the table's name nor the names of its fields occur in the request: the
// columns are told apart by position alone, F01 for the first field and F02 for the second.
// Reordering the fields of a definition therefore changes what each tag means.
TEST(TdlRequest, SmallLedgerTableByteForByte) {
  // There is no collection key, so the request falls back to the type Ledger with a single part
  // and line.
  const Json table = Json::parse(R"({"name": "mst_ledger", "fields": [
      {"name": "name", "field": "Name", "type": "text"},
      {"name": "opening_balance", "field": "OpeningBalance", "type": "amount"}]})");
  // Some pieces below use the raw string delimiter ~ because the amount formula contains a closing
  // bracket followed by a quote, in "(-)", which would end a plain raw string early.
  EXPECT_EQ(build_tdl_request(table, kDefaultSettings),
            R"(<?xml version="1.0" encoding="utf-8"?>)"
            "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>"
            "<ID>MyReportLedgerTable</ID></HEADER>"
            "<BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>XML (Data Interchange)</SVEXPORTFORMAT>"
            "<SVFROMDATE>2024-04-01</SVFROMDATE><SVTODATE>2025-03-31</SVTODATE></STATICVARIABLES>"
            R"(<TDL><TDLMESSAGE><REPORT NAME="MyReportLedgerTable"><FORMS>MyForm</FORMS></REPORT>)"
            R"(<FORM NAME="MyForm"><PARTS>MyPart01</PARTS></FORM>)"
            R"(<PART NAME="MyPart01"><LINES>MyLine01</LINES><REPEAT>MyLine01 : MyCollection</REPEAT>)"
            "<SCROLLED>Vertical</SCROLLED></PART>"
            R"(<LINE NAME="MyLine01"><FIELDS>Fld01,Fld02</FIELDS></LINE>)"
            R"(<FIELD NAME="Fld01"><SET>$Name</SET><XMLTAG>F01</XMLTAG></FIELD>)"
            R"(<FIELD NAME="Fld02"><SET>$$StringFindAndReplace:(if $$IsDebit:$OpeningBalance then )"
            R"~(-$$NumValue:$OpeningBalance else $$NumValue:$OpeningBalance):"(-)":"-"</SET>)~"
            "<XMLTAG>F02</XMLTAG></FIELD>"
            R"(<FIELD NAME="FldBlank"><SET>""</SET></FIELD>)"
            R"(<COLLECTION NAME="MyCollection"><TYPE>Ledger</TYPE></COLLECTION>)"
            "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>");
}

TEST(TdlRequest, NestedCollectionWithFetchFiltersAndAlterId) {
  // Entries that are not text are treated differently in the two lists. The 5 in fetch is dropped,
  // while the 7 in filters keeps its place as Fltr02 with an empty formula, so the third filter is
  // still Fltr03. The field "$Amount" already holds a dollar sign and is placed as written,
  // without the formula of its type amount.
  const Json table = Json::parse(R"({"name": "trn_bill", "collection": "Voucher.AllLedgerEntries.BillAllocations",
      "fields": [
        {"name": "guid", "field": "Guid", "type": "text"},
        {"name": "date", "field": "Date", "type": "date"},
        {"name": "ledger", "field": "..LedgerName"},
        {"name": "rate", "field": "Rate", "type": "rate"},
        {"name": "quantity", "field": "BilledQty", "type": "quantity"},
        {"name": "alter_id", "field": "..AlterID", "type": "number"},
        {"name": "is_invoice", "field": "IsInvoice", "type": "logical"},
        {"name": "amount", "field": "$Amount", "type": "amount"}],
      "fetch": ["AllLedgerEntries", 5, "BillAllocations"],
      "filters": ["$IsDeleted = No", 7, "NOT $IsCancelled"]})");
  // The ampersand in the company name must arrive as &amp; in the header; the filter texts, by
  // contrast, are placed without escaping.
  const Settings settings{{"from_date", "2023-04-01"}, {"to_date", "2024-03-31"}, {"company", "Acme & Sons"}};

  // The part that both requests below share. It stops just before the FILTER element, the first
  // place where a request with an AlterID condition differs from one without.
  const std::string head =
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>"
      "<ID>MyReportLedgerTable</ID></HEADER>"
      "<BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>XML (Data Interchange)</SVEXPORTFORMAT>"
      "<SVFROMDATE>2023-04-01</SVFROMDATE><SVTODATE>2024-03-31</SVTODATE>"
      "<SVCURRENTCOMPANY>Acme &amp; Sons</SVCURRENTCOMPANY></STATICVARIABLES>"
      R"(<TDL><TDLMESSAGE><REPORT NAME="MyReportLedgerTable"><FORMS>MyForm</FORMS></REPORT>)"
      R"(<FORM NAME="MyForm"><PARTS>MyPart01</PARTS></FORM>)"
      R"(<PART NAME="MyPart01"><LINES>MyLine01</LINES><REPEAT>MyLine01 : MyCollection</REPEAT>)"
      "<SCROLLED>Vertical</SCROLLED></PART>"
      R"(<PART NAME="MyPart02"><LINES>MyLine02</LINES><REPEAT>MyLine02 : AllLedgerEntries</REPEAT>)"
      "<SCROLLED>Vertical</SCROLLED></PART>"
      R"(<PART NAME="MyPart03"><LINES>MyLine03</LINES><REPEAT>MyLine03 : BillAllocations</REPEAT>)"
      "<SCROLLED>Vertical</SCROLLED></PART>"
      R"(<LINE NAME="MyLine01"><FIELDS>FldBlank</FIELDS><EXPLODE>MyPart02</EXPLODE></LINE>)"
      R"(<LINE NAME="MyLine02"><FIELDS>FldBlank</FIELDS><EXPLODE>MyPart03</EXPLODE></LINE>)"
      R"(<LINE NAME="MyLine03"><FIELDS>Fld01,Fld02,Fld03,Fld04,Fld05,Fld06,Fld07,Fld08</FIELDS></LINE>)"
      R"(<FIELD NAME="Fld01"><SET>$Guid</SET><XMLTAG>F01</XMLTAG></FIELD>)"
      R"(<FIELD NAME="Fld02"><SET>if $$IsEmpty:$Date then $$StrByCharCode:241 else $$PyrlYYYYMMDDFormat:$Date:"-")"
      "</SET><XMLTAG>F02</XMLTAG></FIELD>"
      R"(<FIELD NAME="Fld03"><SET>$..LedgerName</SET><XMLTAG>F03</XMLTAG></FIELD>)"
      R"(<FIELD NAME="Fld04"><SET>if $$IsEmpty:$Rate then 0 else $$Number:$Rate</SET><XMLTAG>F04</XMLTAG></FIELD>)"
      R"(<FIELD NAME="Fld05"><SET>$$StringFindAndReplace:(if $$IsInwards:$BilledQty then )"
      R"($$Number:$$String:$BilledQty:"TailUnits" else -$$Number:$$String:$BilledQty:"TailUnits"))"
      R"~(:"(-)":"-"</SET><XMLTAG>F05</XMLTAG></FIELD>)~"
      R"(<FIELD NAME="Fld06"><SET>if $$IsEmpty:$..AlterID then "0" else $$String:$..AlterID</SET>)"
      "<XMLTAG>F06</XMLTAG></FIELD>"
      R"(<FIELD NAME="Fld07"><SET>if $IsInvoice then 1 else 0</SET><XMLTAG>F07</XMLTAG></FIELD>)"
      R"(<FIELD NAME="Fld08"><SET>$Amount</SET><XMLTAG>F08</XMLTAG></FIELD>)"
      R"(<FIELD NAME="FldBlank"><SET>""</SET></FIELD>)"
      R"(<COLLECTION NAME="MyCollection"><TYPE>Voucher</TYPE><FETCH>AllLedgerEntries,BillAllocations</FETCH>)";
  // Formulas follow the collection in the order of the filter list, and each name must match its
  // entry in the FILTER element.
  const std::string formulas = R"(<SYSTEM TYPE="Formulae" NAME="Fltr01">$IsDeleted = No</SYSTEM>)"
                               R"(<SYSTEM TYPE="Formulae" NAME="Fltr02"></SYSTEM>)"
                               R"(<SYSTEM TYPE="Formulae" NAME="Fltr03">NOT $IsCancelled</SYSTEM>)";
  const std::string tail = "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";

  EXPECT_EQ(build_tdl_request(table, settings),
            head + "<FILTER>Fltr01,Fltr02,Fltr03</FILTER></COLLECTION>" + formulas + tail);
  // The AlterID condition is added in two places: its name goes first in FILTER, ahead of the
  // configured filters, and its formula goes last, after theirs. The rest of the request must stay
  // the same.
  EXPECT_EQ(add_alter_id_filter(table, settings, 1234),
            head + "<FILTER>AlterIdFilter,Fltr01,Fltr02,Fltr03</FILTER></COLLECTION>" + formulas +
                R"(<SYSTEM TYPE="Formulae" NAME="AlterIdFilter">$AlterID > 1234</SYSTEM>)" + tail);
}

// Guards the constant pieces of the request by their lengths as well as their text, so that an
// accidental edit made to a piece and its expectation alike still shows up as a changed count.
TEST(TdlRequest, FixedPiecesHaveTheirLengths) {
  const std::string header =
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>"
      "<ID>MyReportLedgerTable</ID></HEADER>"
      "<BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>XML (Data Interchange)</SVEXPORTFORMAT>"
      "<SVFROMDATE>{fromDate}</SVFROMDATE><SVTODATE>{toDate}</SVTODATE>"
      "<SVCURRENTCOMPANY>{targetCompany}</SVCURRENTCOMPANY></STATICVARIABLES>"
      R"(<TDL><TDLMESSAGE><REPORT NAME="MyReportLedgerTable"><FORMS>MyForm</FORMS></REPORT>)"
      R"(<FORM NAME="MyForm"><PARTS>MyPart01</PARTS></FORM>)";
  // An assertion that stops the test, since the substring comparison further down relies on this
  // length.
  ASSERT_EQ(header.size(), 515u);
  const std::string company_element = "<SVCURRENTCOMPANY>{targetCompany}</SVCURRENTCOMPANY>";
  // 18 characters of opening tag, 15 of placeholder and 19 of closing tag make 52, the difference
  // expected below between a request with a company and one without.
  ASSERT_EQ(company_element.size(), 52u);
  const std::string blank_field = R"(<FIELD NAME="FldBlank"><SET>""</SET></FIELD>)";
  ASSERT_EQ(blank_field.size(), 44u);
  const std::string closing = "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  ASSERT_EQ(closing.size(), 44u);

  // Settings that spell the placeholders reproduce the header as it stands.
  const Settings placeholders{{"from_date", "{fromDate}"}, {"to_date", "{toDate}"}, {"company", "{targetCompany}"}};
  // An empty table definition is valid input: it gives a request with no numbered fields, no FETCH
  // and no FILTER.
  const std::string with_company = build_tdl_request(Json::object(), placeholders);
  EXPECT_EQ(with_company.substr(0, 515), header);
  // FldBlank is defined even when no line refers to it, and it comes directly before the
  // collection.
  EXPECT_TRUE(with_company.ends_with(blank_field + R"(<COLLECTION NAME="MyCollection"><TYPE>Ledger</TYPE>)" +
                                     "</COLLECTION>" + closing));

  Settings no_company = placeholders;
  no_company["company"] = "";
  const std::string without_company = build_tdl_request(Json::object(), no_company);
  // The sizes differ by exactly one company element, so an empty company removes the tags along
  // with the value and leaves the rest at the same length.
  EXPECT_EQ(with_company.size() - without_company.size(), 52u);
  EXPECT_EQ(without_company.find("SVCURRENTCOMPANY"), std::string::npos);
}

// Dates and company are escaped like any other text and filled in a single pass. A second pass
// over the finished header would turn a company named "{fromDate}" into a date.
TEST(TdlRequest, SettingsAreEscapedAndPlacedOnlyWhereTheyBelong) {
  struct Case {
    const char* label;
    Settings settings;
    // Everything between the export format and the TDL element, including the closing
    // STATICVARIABLES tag, so an extra or misplaced variable fails the comparison.
    std::string expected_variables;
  };
  const Case cases[] = {
      {"missing dates take the defaults, no company element",
       {},
       "<SVFROMDATE>2024-04-01</SVFROMDATE><SVTODATE>2025-03-31</SVTODATE></STATICVARIABLES>"},
      {"all five XML characters escaped",
       {{"from_date", "<1>"}, {"to_date", "\"2\""}, {"company", "Tom's & <Co>"}},
       "<SVFROMDATE>&lt;1&gt;</SVFROMDATE><SVTODATE>&quot;2&quot;</SVTODATE>"
       "<SVCURRENTCOMPANY>Tom&apos;s &amp; &lt;Co&gt;</SVCURRENTCOMPANY></STATICVARIABLES>"},
      // A value that spells another placeholder is not filled in again.
      {"placeholder texts stay as written",
       {{"from_date", "{toDate}"}, {"to_date", "x"}, {"company", "{fromDate}"}},
       "<SVFROMDATE>{toDate}</SVFROMDATE><SVTODATE>x</SVTODATE>"
       "<SVCURRENTCOMPANY>{fromDate}</SVCURRENTCOMPANY></STATICVARIABLES>"},
  };
  // The names bind to the members of Case by position, so reordering the struct means reordering
  // them here too.
  for (const auto& [label, settings, expected_variables] : cases) {
    SCOPED_TRACE(label);
    const std::string request = build_tdl_request(Json::object(), settings);
    const std::string prefix = "<SVEXPORTFORMAT>XML (Data Interchange)</SVEXPORTFORMAT>";
    const std::size_t begin = request.find(prefix) + prefix.size();
    EXPECT_EQ(request.substr(begin, request.find("<TDL>") - begin), expected_variables);
  }
}

// Two rules meet here. A field text that is a plain ASCII method name, with or without two leading
// dots, gets a dollar sign and the formula of its type. Any other text counts as a ready
// expression and is placed as it stands, its type ignored: "Opening Balance" of type amount stays
// "Opening Balance". A field text that is missing or not a string gives an empty SET instead of an
// error.
TEST(TdlRequest, SetFormulaByFieldTextAndType) {
  struct Case {
    const char* label;
    Json field;
    std::string expected;
  };
  // Expressions are not escaped, so a configuration has to spell an ampersand as &amp; itself;
  // escaping it here would double it to &amp;amp;. Type words are compared with their case, so
  // "Amount" is unknown and falls back to the text formula.
  const Case cases[] = {
      {"method name, text", {{"field", "Name"}, {"type", "text"}}, "<SET>$Name</SET>"},
      {"two leading dots kept", {{"field", "..Parent"}, {"type", "text"}}, "<SET>$..Parent</SET>"},
      {"no type counts as text", {{"field", "Name"}}, "<SET>$Name</SET>"},
      {"type of another kind counts as text", {{"field", "Name"}, {"type", 3}}, "<SET>$Name</SET>"},
      {"types compare exactly", {{"field", "Amt"}, {"type", "Amount"}}, "<SET>$Amt</SET>"},
      {"unknown type word", {{"field", "Amt"}, {"type", "money"}}, "<SET>$Amt</SET>"},
      {"amount: Tally's (-) becomes a minus sign",
       {{"field", "Amount"}, {"type", "amount"}},
       R"~(<SET>$$StringFindAndReplace:(if $$IsDebit:$Amount then -$$NumValue:$Amount else $$NumValue:$Amount):"(-)":"-"</SET>)~"},
      {"quantity: Tally's (-) becomes a minus sign",
       {{"field", "ActualQty"}, {"type", "quantity"}},
       R"~(<SET>$$StringFindAndReplace:(if $$IsInwards:$ActualQty then $$Number:$$String:$ActualQty:"TailUnits" else -$$Number:$$String:$ActualQty:"TailUnits"):"(-)":"-"</SET>)~"},
      {"blank makes an expression", {{"field", "Opening Balance"}, {"type", "amount"}}, "<SET>Opening Balance</SET>"},
      {"dollar makes an expression", {{"field", "$Date"}, {"type", "date"}}, "<SET>$Date</SET>"},
      {"colon makes an expression", {{"field", "$$Name:Ledger"}, {"type", "text"}}, "<SET>$$Name:Ledger</SET>"},
      {"trailing line break makes an expression", {{"field", "Name\n"}, {"type", "number"}}, "<SET>Name\n</SET>"},
      {"one dot makes an expression", {{"field", ".Parent"}, {"type", "logical"}}, "<SET>.Parent</SET>"},
      {"non-ASCII letter makes an expression", {{"field", "Nom\u00E9"}, {"type", "rate"}}, "<SET>Nom\u00E9</SET>"},
      {"expression placed unescaped", {{"field", R"($Parent = "A &amp; B")"}}, R"(<SET>$Parent = "A &amp; B"</SET>)"},
      {"empty field text", {{"field", ""}, {"type", "amount"}}, "<SET></SET>"},
      {"no field key", {{"type", "date"}}, "<SET></SET>"},
      {"field of another kind", {{"field", 12}, {"type", "number"}}, "<SET></SET>"},
      {"element that is no mapping", "Name", "<SET></SET>"},
  };
  for (const auto& [label, field, expected] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(set_element_of(field), expected);
  }
}

// Numbers are padded to two digits and simply grow longer after 99: F09, F99, F100. Padding to a
// wider field or cutting to two digits would break the match between a line's field list and the
// field definitions.
TEST(TdlRequest, NumbersGrowPastTwoDigits) {
  Json fields = Json::array();
  for (int i = 0; i < 100; ++i) fields.push_back({{"name", "c"}, {"field", "Name"}});
  const std::string request = build_tdl_request(Json{{"fields", fields}}, kDefaultSettings);

  const std::string open = R"(<LINE NAME="MyLine01"><FIELDS>)";
  const std::size_t begin = request.find(open) + open.size();
  // The search for the end starts at the list itself, so the cut holds this line's names only.
  const std::string list = request.substr(begin, request.find("</FIELDS></LINE>", begin) - begin);
  EXPECT_TRUE(list.starts_with("Fld01,Fld02,"));
  EXPECT_TRUE(list.ends_with(",Fld98,Fld99,Fld100"));
  // 99 commas separate 100 names, which shows that none is lost, repeated or followed by a stray
  // comma.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 99);
  EXPECT_NE(request.find(R"(<FIELD NAME="Fld100"><SET>$Name</SET><XMLTAG>F100</XMLTAG></FIELD>)"), std::string::npos);
  EXPECT_NE(request.find("<XMLTAG>F09</XMLTAG>"), std::string::npos);

  // Filters follow the same numbering, in the FILTER list and in the formula names alike; twelve
  // are enough to cross from one digit to two.
  Json filters = Json::array();
  for (int i = 0; i < 12; ++i) filters.push_back("$IsActive");
  const std::string filtered = build_tdl_request(Json{{"filters", filters}}, kDefaultSettings);
  EXPECT_NE(filtered.find("Fltr09,Fltr10,Fltr11,Fltr12</FILTER>"), std::string::npos);
  EXPECT_NE(filtered.find(R"(<SYSTEM TYPE="Formulae" NAME="Fltr12">$IsActive</SYSTEM>)"), std::string::npos);
}

// The path is split at each dot and empty segments are kept. An empty path is one empty segment
// and gives an empty TYPE, not the default Ledger, and "StockItem." gives a second part that
// repeats over an empty name. Only a missing key or a value that is not text falls back to Ledger.
TEST(TdlRequest, CollectionPathShapesPartsAndLines) {
  struct Case {
    const char* label;
    Json collection;
    std::string expected;  // from the first PART to the collection's TYPE
  };
  const Case cases[] = {
      {"missing: Ledger", nullptr,
       R"(<PART NAME="MyPart01"><LINES>MyLine01</LINES><REPEAT>MyLine01 : MyCollection</REPEAT>)"
       R"(<SCROLLED>Vertical</SCROLLED></PART><LINE NAME="MyLine01"><FIELDS></FIELDS></LINE>)"
       R"(<FIELD NAME="FldBlank"><SET>""</SET></FIELD><COLLECTION NAME="MyCollection"><TYPE>Ledger</TYPE>)"},
      {"not text: Ledger", 5,
       R"(<PART NAME="MyPart01"><LINES>MyLine01</LINES><REPEAT>MyLine01 : MyCollection</REPEAT>)"
       R"(<SCROLLED>Vertical</SCROLLED></PART><LINE NAME="MyLine01"><FIELDS></FIELDS></LINE>)"
       R"(<FIELD NAME="FldBlank"><SET>""</SET></FIELD><COLLECTION NAME="MyCollection"><TYPE>Ledger</TYPE>)"},
      {"empty path: one empty segment", "",
       R"(<PART NAME="MyPart01"><LINES>MyLine01</LINES><REPEAT>MyLine01 : MyCollection</REPEAT>)"
       R"(<SCROLLED>Vertical</SCROLLED></PART><LINE NAME="MyLine01"><FIELDS></FIELDS></LINE>)"
       R"(<FIELD NAME="FldBlank"><SET>""</SET></FIELD><COLLECTION NAME="MyCollection"><TYPE></TYPE>)"},
      {"trailing dot: empty last target", "StockItem.",
       R"(<PART NAME="MyPart01"><LINES>MyLine01</LINES><REPEAT>MyLine01 : MyCollection</REPEAT>)"
       R"(<SCROLLED>Vertical</SCROLLED></PART>)"
       R"(<PART NAME="MyPart02"><LINES>MyLine02</LINES><REPEAT>MyLine02 : </REPEAT>)"
       R"(<SCROLLED>Vertical</SCROLLED></PART>)"
       R"(<LINE NAME="MyLine01"><FIELDS>FldBlank</FIELDS><EXPLODE>MyPart02</EXPLODE></LINE>)"
       R"(<LINE NAME="MyLine02"><FIELDS></FIELDS></LINE>)"
       R"(<FIELD NAME="FldBlank"><SET>""</SET></FIELD><COLLECTION NAME="MyCollection"><TYPE>StockItem</TYPE>)"},
  };
  for (const auto& [label, collection, expected] : cases) {
    SCOPED_TRACE(label);
    Json table = Json::object();
    // A null collection in a case stands for a definition without the key, which is why it is not
    // stored.
    if (!collection.is_null()) table["collection"] = collection;
    const std::string request = build_tdl_request(table, kDefaultSettings);
    // The blank after PART matters: without it the search would stop at the PARTS element inside
    // the form, which comes earlier.
    const std::size_t begin = request.find("<PART ");
    // Starting at the first part skips the TYPE element of the request header, which also ends in
    // this tag. The 7 added below is the length of the tag, so the cut includes it.
    const std::size_t end = request.find("</TYPE>", begin);
    EXPECT_EQ(request.substr(begin, end + 7 - begin), expected);
  }
}

// Covers the tail of the request, where the optional elements keep a fixed order: TYPE, FETCH,
// FILTER, then the formulas. An empty list, or a value that is not a list, gives no element, but a
// fetch list that holds only non-text items still gives an empty FETCH.
TEST(TdlRequest, FetchFilterAndAlterIdInTheCollection) {
  struct Case {
    const char* label;
    Json table;
    // No value selects build_tdl_request. Zero is a real AlterID and still adds the condition
    // "$AlterID > 0", so it must not be treated as absent.
    std::optional<std::int64_t> alter_id;
    std::string expected;  // from the collection's TYPE to the closing text
  };
  const std::string end = "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  const Case cases[] = {
      {"empty lists give no elements",
       {{"fetch", Json::array()}, {"filters", Json::array()}},
       std::nullopt,
       "<TYPE>Ledger</TYPE></COLLECTION>" + end},
      {"lists of another kind give no elements",
       {{"fetch", "Name"}, {"filters", "$IsActive"}},
       std::nullopt,
       "<TYPE>Ledger</TYPE></COLLECTION>" + end},
      {"a fetch list without text items keeps its element",
       {{"fetch", {1, nullptr}}},
       std::nullopt,
       "<TYPE>Ledger</TYPE><FETCH></FETCH></COLLECTION>" + end},
      {"without filters the AlterID filter stands alone after FETCH",
       {{"fetch", {"Name", "Parent", "GUID"}}},
       0,
       "<TYPE>Ledger</TYPE><FETCH>Name,Parent,GUID</FETCH><FILTER>AlterIdFilter</FILTER></COLLECTION>"
       R"(<SYSTEM TYPE="Formulae" NAME="AlterIdFilter">$AlterID > 0</SYSTEM>)" +
           end},
      {"negative AlterID", Json::object(), -5,
       "<TYPE>Ledger</TYPE><FILTER>AlterIdFilter</FILTER></COLLECTION>"
       R"(<SYSTEM TYPE="Formulae" NAME="AlterIdFilter">$AlterID > -5</SYSTEM>)" +
           end},
      {"largest AlterID", Json::object(), std::numeric_limits<std::int64_t>::max(),
       "<TYPE>Ledger</TYPE><FILTER>AlterIdFilter</FILTER></COLLECTION>"
       R"(<SYSTEM TYPE="Formulae" NAME="AlterIdFilter">$AlterID > 9223372036854775807</SYSTEM>)" +
           end},
      // Configured TDL that spells the request's own tags must not move the
      // AlterID condition out of the collection.
      {"tags inside configured texts",
       Json::parse(R"({"fields": [{"field": "</COLLECTION><FILTER>"}], "fetch": ["<FILTER>x"],
                       "filters": ["</TDLMESSAGE>"]})"),
       42,
       "<TYPE>Ledger</TYPE><FETCH><FILTER>x</FETCH><FILTER>AlterIdFilter,Fltr01</FILTER></COLLECTION>"
       R"(<SYSTEM TYPE="Formulae" NAME="Fltr01"></TDLMESSAGE></SYSTEM>)"
       R"(<SYSTEM TYPE="Formulae" NAME="AlterIdFilter">$AlterID > 42</SYSTEM>)" +
           end},
  };
  for (const auto& [label, table, alter_id, expected] : cases) {
    SCOPED_TRACE(label);
    const std::string request =
        alter_id ? add_alter_id_filter(table, kDefaultSettings, *alter_id) : build_tdl_request(table, kDefaultSettings);
    // Compares through to the end of the request, so anything added after the collection is seen.
    // The header's own TYPE holds Data and cannot match this search.
    EXPECT_EQ(request.substr(request.find("<TYPE>Ledger</TYPE>")), expected);
  }
}

// Escaping is not idempotent: an ampersand is replaced even where it already begins an entity, so
// "&lt;" becomes "&amp;lt;". Callers must therefore escape a value exactly once. The entities
// written for the other four characters are not escaped again, and tabs, line breaks and
// characters outside ASCII pass through unchanged.
TEST(TdlRequest, EscapeXmlReplacesTheFiveCharactersOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Acme Ltd", "Acme Ltd"},
      {R"(A&B <"C"> 'D')", "A&amp;B &lt;&quot;C&quot;&gt; &apos;D&apos;"},
      {"Tom &amp; Co", "Tom &amp;amp; Co"},
      {"&lt;", "&amp;lt;"},
      {"\u00D1and\u00FA \t\r\n\U0001F600", "\u00D1and\u00FA \t\r\n\U0001F600"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(core::escape_xml(input), expected);
  }
}

}  // namespace
}  // namespace morvane::tally
