#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "tally/cleaning.hpp"
#include "tally/company.hpp"
#include "tally/config.hpp"
#include "tally/demo_company.hpp"
#include "tally/export_rows.hpp"
#include "tally/import_command.hpp"
#include "tally/request.hpp"
#include "tally/tally_standin.hpp"
#include "tally/transport.hpp"

namespace morvane::standins {
namespace {

using namespace std::chrono_literals;
using core::Json;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kCompany = "Acme & Sons";
const std::string kUnknownRequest = "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>";
// Expected wherever the walk passes through an object of an outer collection level on its way to
// the exported one.
const std::string kBlankLine = " <FLDBLANK></FLDBLANK>\r\n";

// " <F01>a</F01>\r\n <F02>b</F02>\r\n": one object line of an XML export.
std::string fields(const std::vector<std::string>& values) {
  std::string out;
  // Tags count from 1 and are padded to two digits, so the tenth value is in F10. Values go in
  // unescaped: a caller expecting "Cash & Bank" has to pass "Cash &amp; Bank".
  for (std::size_t i = 0; i < values.size(); ++i) out += fmt::format(" <F{0:02}>{1}</F{0:02}>\r\n", i + 1, values[i]);
  return out;
}

std::string envelope(const std::string& lines) { return "<ENVELOPE>\r\n" + lines + "</ENVELOPE>\r\n"; }

// The message is inserted as it is, so callers write its quotes as &apos; themselves.
std::string line_error(const std::string& message) {
  return "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>0</STATUS></HEADER><BODY><DATA><LINEERROR>" + message +
         "</LINEERROR></DATA></BODY></ENVELOPE>";
}

// A table configuration: the collection and (field, type) pairs.
Json table(const std::string& collection, const std::vector<std::pair<std::string, std::string>>& columns,
           const std::vector<std::string>& filters = {}) {
  // Each column uses the same text as its name and its field, so a formula can be passed where a
  // plain field name would go.
  Json config{{"name", "t"}, {"collection", collection}, {"fields", Json::array()}};
  for (const auto& [field, type] : columns)
    config["fields"].push_back({{"name", field}, {"field", field}, {"type", type}});
  // The key is left out, not set to an empty array, when there are no filters.
  if (!filters.empty()) config["filters"] = filters;
  return config;
}

// The default period is one full year, and the voucher from add_books() falls on its first day.
// The period test overrides both dates.
tally::Settings settings(const std::string& company) {
  return {{"server", "localhost"},
          {"port", "9000"},
          {"from_date", "2024-04-01"},
          {"to_date", "2025-03-31"},
          {"company", company}};
}

class TallyStandinTest : public ::testing::Test {
 protected:
  // Sends the bytes unchanged, which lets a test post a body that is not valid UTF-16. The
  // declared charset stays utf-16 in each case. Transport failures surface as HttpError, while
  // HTTP error statuses come back as ordinary responses.
  core::http::Response post_bytes(std::string body, core::Duration timeout = 5s) {
    core::http::Request request{.method = "POST",
                                .url = tally_.url(),
                                .headers = {{"Content-Type", "text/xml;charset=utf-16"}},
                                .body = std::move(body)};
    return runtime_.run(core::http::request(std::move(request), timeout));
  }
  core::http::Response post(std::string_view xml, core::Duration timeout = 5s) {
    return post_bytes(core::utf8_to_utf16le(xml), timeout);
  }
  std::string answer(std::string_view xml) { return post(xml).body; }
  std::string export_table(const Json& config, std::int64_t last_alter_id = 0, const std::string& company = kCompany) {
    // Only objects whose AlterID is greater than last_alter_id are expected back, so the default
    // of 0 exports them all.
    return answer(tally::add_alter_id_filter(config, settings(company), last_alter_id));
  }
  std::string alter_id_request(const std::string& company) {
    auto request = tally::kAlterIdRequestTemplate;
    // Fills each occurrence of the placeholder, searching from the start again after every
    // replacement. The loop ends only because the inserted name does not contain the placeholder
    // itself.
    for (auto at = request.find("##SVCurrentCompany"); at != std::string::npos;
         at = request.find("##SVCurrentCompany")) {
      // 18 is the length of "##SVCurrentCompany". The name becomes a quoted string literal and is
      // XML-escaped because it lands inside the envelope: Acme & Sons turns into "Acme &amp;
      // Sons", quotes included.
      request.replace(at, 18, "\"" + core::escape_xml(company) + "\"");
    }
    return request;
  }

  // One ledger and one sales voucher whose party entry carries a bill.
  void add_books() {
    // The order matters: the ledger is added first and gets AlterID 1, the voucher gets 2. Tests
    // that add or alter objects afterwards count on from 3.
    tally_.add_company({.name = kCompany, .guid = "g-1"});
    ledger_ = tally_.add_object(kCompany, "Ledger",
                                Object{}
                                    .set("Name", Value::text("Cash & Bank"))
                                    .set("Parent", Value::text("Cash-in-Hand"))
                                    .set("OpeningBalance", Value::amount(-1250)));
    // The two entries cancel out, -1250 against 1250. Only the party has a bill, so the
    // sub-collection test sees one entry with bills and one without. The angle brackets in its
    // name exercise escaping.
    Object party;
    party.set("LedgerName", Value::text("Sharma <Retail>"))
        .set("Amount", Value::amount(-1250))
        .add("BillAllocations", Object{}.set("Name", Value::text("MDT/1")).set("Amount", Value::amount(-1250)));
    Object sales;
    sales.set("LedgerName", Value::text("Sales")).set("Amount", Value::amount(1250));
    Object voucher;
    voucher.set("Date", Value::date("2024-04-01"))
        .set("IsInvoice", Value::logical(true))
        .add("AllLedgerEntries", party)
        .add("AllLedgerEntries", sales);
    voucher_ = tally_.add_object(kCompany, "Voucher", voucher);
  }

  core::Runtime runtime_{2};
  TallyStandin tally_;
  // Identifiers returned by add_object(), which exports show as the object's Guid. Both stay empty
  // until add_books() has run.
  std::string ledger_;
  std::string voucher_;
};

TEST_F(TallyStandinTest, AnswersTheStatusProbeAndRecordsEveryRequestAsDecodedText) {
  add_books();
  const auto response = post(tally::kStatusEnvelope);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "<RESPONSE>TallyPrime Server is Running</RESPONSE>");
  EXPECT_THAT(response.header("Content-Type"), ::testing::Optional(std::string("text/xml; charset=utf-8")));

  const auto company_check = tally::build_company_request("");
  answer(company_check);
  // The requests went out as UTF-16LE but are compared with the original text, in the order they
  // were sent.
  EXPECT_EQ(tally_.requests(), (std::vector<std::string>{tally::kStatusEnvelope, company_check}));
}

TEST_F(TallyStandinTest, RejectsWhatTallyWouldReject) {
  add_books();
  const std::string report_without_tdl =
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>"
      "<ID>Cash Forecast</ID></HEADER><BODY><DESC></DESC></BODY></ENVELOPE>";
  // Starts from a valid company request and changes only its first "Export", so the request type
  // is what gets it refused.
  auto import = tally::build_company_request("");
  import.replace(import.find("Export"), 6, "Import");
  const auto columns = std::vector<std::pair<std::string, std::string>>{{"Name", "text"}};
  struct Case {
    std::string name;
    std::string body;  // as sent
    unsigned status;
    std::string answer;
  };
  // Shared by the cases that fail before the request itself is looked at: wrong encoding,
  // malformed XML or a root other than ENVELOPE. Well-formed envelopes that cannot be served get
  // status 200 with the error in the body.
  const std::string bad = "<RESPONSE>Bad Request: not a UTF-16 XML envelope</RESPONSE>";
  // The extra "<" makes the byte count odd. The bytes 00 D8 are the high surrogate D800 in
  // little-endian order, followed by an ordinary character instead of a low surrogate; the
  // explicit length 2 keeps the leading zero byte from ending the string. &nbsp; is not among the
  // entities XML predefines.
  const Case cases[] = {
      {"UTF-8 body", std::string(tally::kStatusEnvelope), 400, bad},
      {"odd byte count", core::utf8_to_utf16le(tally::kStatusEnvelope) + "<", 400, bad},
      {"unpaired surrogate",
       core::utf8_to_utf16le("<ENVELOPE>") + std::string("\x00\xD8", 2) + core::utf8_to_utf16le("</ENVELOPE>"), 400,
       bad},
      {"not XML", core::utf8_to_utf16le("status?"), 400, bad},
      {"unclosed element", core::utf8_to_utf16le("<ENVELOPE><HEADER></ENVELOPE>"), 400, bad},
      {"unknown entity", core::utf8_to_utf16le("<ENVELOPE>&nbsp;</ENVELOPE>"), 400, bad},
      {"other root", core::utf8_to_utf16le("<REQUEST></REQUEST>"), 400, bad},
      {"import request", core::utf8_to_utf16le(import), 200, kUnknownRequest},
      {"report not defined", core::utf8_to_utf16le(report_without_tdl), 200,
       line_error("Could not find Report &apos;Cash Forecast&apos;")},
      {"unknown collection type",
       core::utf8_to_utf16le(tally::add_alter_id_filter(table("Ledgers", columns), settings(kCompany), 0)), 200,
       line_error("Unknown collection type &apos;Ledgers&apos;")},
      {"formula it cannot evaluate",
       core::utf8_to_utf16le(
           tally::add_alter_id_filter(table("Ledger", {{"$$FullList:Ledger:$Name", "text"}}), settings(kCompany), 0)),
       200, line_error("The stand-in cannot evaluate the formula &apos;$$FullList:Ledger:$Name&apos;")},
      {"filter it cannot evaluate",
       core::utf8_to_utf16le(
           tally::add_alter_id_filter(table("Ledger", columns, {"NOT $IsCancelled"}), settings(kCompany), 0)),
       200, line_error("The stand-in cannot evaluate the formula &apos;NOT $IsCancelled&apos;")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses post_bytes() because the encoding is part of each case; post() would convert the bodies
    // a second time.
    const auto response = post_bytes(c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.answer);
  }
}

TEST_F(TallyStandinTest, ExportsOneLineOfTaggedFieldsPerObjectEscapedAndTyped) {
  add_books();
  const auto config = table("Ledger", {{"Guid", "text"},
                                       {"AlterID", "number"},
                                       {"Name", "text"},
                                       {"OpeningBalance", "amount"},
                                       {"Parent", "text"},
                                       {"ClosingBalance", "number"},
                                       {"MailingName", "text"}});
  // ClosingBalance and MailingName were never set on the ledger: a missing number exports as 0, a
  // missing text as an empty field. Amounts carry two decimals.
  EXPECT_EQ(export_table(config),
            envelope(fields({ledger_, "1", "Cash &amp; Bank", "-1250.00", "Cash-in-Hand", "0", ""})));
}

TEST_F(TallyStandinTest, WalksSubCollectionsWithBlankExplodeLinesAndOwnerReferences) {
  add_books();
  // Two leading dots read the field from the owner, here the voucher. The plain Guid at the end is
  // looked up on the entry itself, which has none, so it comes out empty.
  const auto entries = table("Voucher.AllLedgerEntries", {{"..Guid", "text"},
                                                          {"..Date", "date"},
                                                          {"LedgerName", "text"},
                                                          {"Amount", "amount"},
                                                          {"..IsInvoice", "logical"},
                                                          {"Guid", "text"}});
  // One blank line stands for the voucher, then one line follows for each of its entries.
  EXPECT_EQ(export_table(entries),
            envelope(kBlankLine + fields({voucher_, "2024-04-01", "Sharma &lt;Retail&gt;", "-1250.00", "1", ""}) +
                     fields({voucher_, "2024-04-01", "Sales", "1250.00", "1", ""})));

  // From a bill, ".." reaches the ledger entry, and $$Owner combined with ".." goes one level
  // further up to the voucher.
  const auto bills =
      table("Voucher.AllLedgerEntries.BillAllocations",
            {{"$$Owner:$..Guid", "text"}, {"..LedgerName", "text"}, {"Name", "text"}, {"Amount", "amount"}});
  // The blank lines are, in order, the voucher, the party entry before its bill, and the sales
  // entry, which has no bill to follow it.
  EXPECT_EQ(export_table(bills),
            envelope(kBlankLine + kBlankLine + fields({voucher_, "Sharma &lt;Retail&gt;", "MDT/1", "-1250.00"}) +
                     kBlankLine));
}

TEST_F(TallyStandinTest, AppliesTheFormulasToTallysTextFormsLiterally) {
  tally_.add_company({.name = kCompany});
  // Each case below exports a single field of this one object. Names such as Missing are
  // deliberately absent here, to show what each type yields for an unset value.
  tally_.add_object(kCompany, "StockItem",
                    Object{}
                        .set("Debit", Value::amount(-1250))
                        .set("Credit", Value::amount(99.5))
                        .set("Outward", Value::quantity(-5, "Nos"))
                        .set("Inward", Value::quantity(2.5, "Kgs"))
                        .set("Rate", Value::text("980.00/Nos"))
                        .set("Shipped", Value::date("2024-11-05"))
                        .set("Flag", Value::logical(false)));
  struct Case {
    std::string field, type, value;
  };
  // The same value differs by column type: Debit is -1250.00 as an amount but (-)1250.00 as text,
  // and Outward keeps its sign as a quantity but loses it as text. In the formula case the text
  // (-)1250.00 has its only "-" replaced by "(-)-", which gives ((-)-)1250.00. An unset date
  // exports as the single character U+00F1, not as an empty field.
  const Case cases[] = {
      {"Debit", "amount", "-1250.00"},
      {"Credit", "amount", "99.50"},
      {"Debit", "text", "(-)1250.00"},
      // The find and replace texts are applied as given, so a formula that
      // replaces the wrong text leaves Tally's sign in place.
      {R"($$StringFindAndReplace:(if $$IsDebit:$Debit then -$$NumValue:$Debit else $$NumValue:$Debit):"-":"(-)-")",
       "amount", "((-)-)1250.00"},
      {"Outward", "quantity", "-5"},
      {"Inward", "quantity", "2.5"},
      {"Outward", "text", "5 Nos"},
      {"Rate", "rate", "980"},
      {"Missing", "rate", "0"},
      {"Shipped", "date", "2024-11-05"},
      {"Shipped", "text", "5-Nov-2024"},
      {"Missing", "date", "\u00F1"},
      {"Flag", "logical", "0"},
      {"Flag", "text", "No"},
      {"Missing", "amount", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " as " + c.type);
    EXPECT_EQ(export_table(table("StockItem", {{c.field, c.type}})), envelope(fields({c.value})));
  }
}

TEST_F(TallyStandinTest, AlteringAnObjectGivesItTheCompanysNextAlterIdAndTheFilterHonoursIt) {
  add_books();
  const auto second = tally_.add_object(
      kCompany, "Ledger", Object{}.set("Name", Value::text("Petty Cash")).set("Parent", Value::text("Cash-in-Hand")));
  const auto capital = tally_.add_object(
      kCompany, "Ledger", Object{}.set("Name", Value::text("Capital")).set("Parent", Value::text("Capital Account")));
  // add_books() used AlterIDs 1 and 2 and the two new ledgers took 3 and 4, so this change moves
  // the first ledger from 1 to 5.
  tally_.alter_object(kCompany, ledger_, [](Object& ledger) { ledger.set("Name", Value::text("Cash")); });
  EXPECT_EQ(tally_.object(kCompany, ledger_).alter_id, 5);

  const auto ledgers = table("Ledger", {{"Name", "text"}, {"AlterID", "number"}});
  // An altered object keeps its place in the export: Cash still comes first although its AlterID
  // is now the highest.
  EXPECT_EQ(export_table(ledgers, 0),
            envelope(fields({"Cash", "5"}) + fields({"Petty Cash", "3"}) + fields({"Capital", "4"})));
  // The bound is exclusive. Petty Cash, with AlterID 3, drops out at 3, and at 5 nothing is left
  // but the empty envelope.
  EXPECT_EQ(export_table(ledgers, 3), envelope(fields({"Cash", "5"}) + fields({"Capital", "4"})));
  EXPECT_EQ(export_table(ledgers, 5), envelope(""));

  // A configured filter narrows the export together with the AlterID filter.
  const auto cash_ledgers = table("Ledger", {{"Name", "text"}}, {R"($$IsEqual:$Parent:"cash-in-hand")"});
  EXPECT_EQ(export_table(cash_ledgers, 3), envelope(fields({"Cash"})));

  tally_.delete_object(kCompany, second);
  tally_.delete_object(kCompany, capital);
  EXPECT_EQ(export_table(ledgers, 0), envelope(fields({"Cash", "5"})));
}

TEST_F(TallyStandinTest, ExportsOnlyTheVouchersDatedWithinTheRequestsPeriod) {
  add_books();  // a voucher of 2024-04-01
  // One day before the period, its last day and one day after it, to check that both bounds are
  // inclusive.
  for (const char* date : {"2024-03-31", "2025-03-31", "2025-04-01"}) {
    tally_.add_object(kCompany, "Voucher", Object{}.set("Date", Value::date(date)));
  }
  const auto dates = table("Voucher", {{"Date", "date"}});
  // Exports a configuration for the given period, with no AlterID restriction.
  const auto in = [&](const std::string& from, const std::string& to, const Json& config) {
    auto period = settings(kCompany);
    period["from_date"] = from;
    period["to_date"] = to;
    return answer(tally::add_alter_id_filter(config, period, 0));
  };
  const auto exported = [](const std::vector<std::string>& values) {
    std::string lines;
    for (const auto& value : values) lines += fields({value});
    return envelope(lines);
  };
  struct Case {
    std::string from, to;
    std::vector<std::string> dates;
  };
  const std::vector<std::string> year = {"2024-04-01", "2025-03-31"};
  // The first four rows write the same year in different notations; in the slashed and dashed
  // forms the day comes first. Month 13 is no date, so with an empty end both sides are open and
  // all four vouchers return, in the order they were added rather than by date.
  const Case cases[] = {
      {"2024-04-01", "2025-03-31", year},
      {"20240401", "20250331", year},
      {"1-Apr-2024", "31-MARCH-2025", year},
      {"01/04/2024", "31-3-2025", year},
      {"2025-04-01", "2025-04-01", {"2025-04-01"}},
      {"", "2024-03-31", {"2024-03-31"}},         // an empty bound leaves its side open
      {"2025-04-01", "no date", {"2025-04-01"}},  // and so does one that names no date
      {"2024-13-01", "", {"2024-04-01", "2024-03-31", "2025-03-31", "2025-04-01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " to " + c.to);
    EXPECT_EQ(in(c.from, c.to, dates), exported(c.dates));
  }
  // A period without vouchers gives an empty envelope, not an error, while the ledger is exported
  // for that same period.
  EXPECT_EQ(in("2026-04-01", "2027-03-31", dates), exported({}));
  EXPECT_EQ(in("2026-04-01", "2027-03-31", table("Ledger", {{"Name", "text"}})), exported({"Cash &amp; Bank"}))
      << "masters are not dated";
}

TEST_F(TallyStandinTest, ExportsFromTheNamedOpenCompanyOrTheActiveOne) {
  add_books();
  // Adding a second company does not make it active, as the first export with an empty name shows.
  tally_.add_company({.name = "Other Co"});
  tally_.add_object("Other Co", "Ledger", Object{}.set("Name", Value::text("Other Cash")));
  const auto names = table("Ledger", {{"Name", "text"}});

  EXPECT_EQ(export_table(names, 0, ""), envelope(fields({"Cash &amp; Bank"}))) << "no company: the active one";
  EXPECT_EQ(export_table(names, 0, "OTHER CO"), envelope(fields({"Other Cash"})));
  tally_.set_active_company("Other Co");
  EXPECT_EQ(export_table(names, 0, ""), envelope(fields({"Other Cash"})));

  tally_.close_company("Other Co");
  // A closed company is answered in the same way as one that was never added.
  EXPECT_EQ(export_table(names, 0, "Other Co"),
            line_error("Could not set &apos;SVCurrentCompany&apos; to &apos;Other Co&apos;"));
  EXPECT_EQ(export_table(names, 0, "Nobody Ltd"),
            line_error("Could not set &apos;SVCurrentCompany&apos; to &apos;Nobody Ltd&apos;"));
  // Other Co was active when it was closed, so the remaining open company has taken over.
  EXPECT_EQ(export_table(names, 0, ""), envelope(fields({"Cash &amp; Bank"}))) << "closing the active company";
}

TEST_F(TallyStandinTest, AnswersTheCompanyCheckWithOneCommaDelimitedLinePerOpenMatchingCompany) {
  add_books();
  const std::string quoted = R"(Say "Hi" Traders)";
  tally_.add_company({.name = quoted, .guid = "g-2", .books_from = "2023-04-01"});
  // This answer is plain text, so the ampersand is not escaped. The fourth value is 20240401 for
  // this company, which holds a voucher of that date, and 0 further down for the company that
  // holds none.
  const std::string acme_line = "\"g-1\",\"Acme & Sons\",\"20240401\",\"20240401\",\"\u2020\",\r\n";

  EXPECT_EQ(answer(tally::build_company_request("acme & sons")), acme_line) << "Tally compares names without case";
  EXPECT_EQ(answer(tally::build_company_request("")), acme_line);
  // The whole name has to match; a prefix gives an empty body rather than an error.
  EXPECT_EQ(answer(tally::build_company_request("Acme")), "");

  // The request's formula doubles the double quotes inside a name.
  tally_.set_active_company(quoted);
  EXPECT_EQ(answer(tally::build_company_request("")),
            "\"g-2\",\"Say \"\"Hi\"\" Traders\",\"20230401\",\"0\",\"\u2020\",\r\n");

  // Once its company is closed, a request by name finds nothing. After the second close no company
  // is open, so an empty name finds nothing either.
  tally_.close_company(kCompany);
  EXPECT_EQ(answer(tally::build_company_request(kCompany)), "");
  tally_.close_company(quoted);
  EXPECT_EQ(answer(tally::build_company_request("")), "");
}

TEST_F(TallyStandinTest, AnswersTheAlterIdProbeInTheScriptedForm) {
  add_books();
  // Even a change that does nothing takes a new AlterID: the ledger moves from 1 to 3 while the
  // voucher stays at 2.
  tally_.alter_object(kCompany, ledger_, [](Object&) {});  // master 3, transaction 2
  const auto xml = [](const std::string& data) {
    return "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>1</STATUS></HEADER><BODY><DATA>" + data +
           "</DATA></BODY></ENVELOPE>";
  };
  // Each form gives the same state in a different shape, including incomplete ones: only the
  // master value, no values, or just blank lines. The padding around 3 in the master-only form is
  // part of the expected text.
  const std::pair<AlterIdForm, std::string> forms[] = {
      {AlterIdForm::comma_delimited, "\"3\",\"2\",\r\n"},
      {AlterIdForm::xml, xml("<FldAlterMaster>3</FldAlterMaster><FldAlterTransaction>2</FldAlterTransaction>")},
      {AlterIdForm::xml_master_only, xml("<FldAlterMaster> 3 </FldAlterMaster>")},
      {AlterIdForm::xml_without_values, xml("")},
      {AlterIdForm::single_value, "\"3\"\r\n"},
      {AlterIdForm::blank_after_comma, "\"3\", \"2\"\r\n"},
      {AlterIdForm::blank_lines, " \r\n  \r\n"},
  };
  for (const auto& [form, expected] : forms) {
    SCOPED_TRACE(expected);
    tally_.set_alter_id_form(form);
    EXPECT_EQ(answer(alter_id_request("ACME & SONS")), expected);
  }

  tally_.set_alter_id_form(AlterIdForm::comma_delimited);
  EXPECT_EQ(answer(tally::kAlterIdRequestTemplate), "\"3\",\"2\",\r\n") << "the unfilled template: the active company";
  // Both kinds of object draw on one counter, so the new voucher gets 4 and the master value stays
  // at 3.
  tally_.add_object(kCompany, "Voucher", Object{});
  EXPECT_EQ(answer(alter_id_request(kCompany)), "\"3\",\"4\",\r\n");
  tally_.add_company({.name = "Closed Co", .open = false});
  EXPECT_EQ(answer(alter_id_request("Closed Co")),
            line_error("Could not set &apos;SVCurrentCompany&apos; to &apos;Closed Co&apos;"));
}

TEST_F(TallyStandinTest, MisbehavesAsScriptedForTheNextRequestsOnly) {
  add_books();
  const auto probe = std::string(tally::kStatusEnvelope);
  const auto running = std::string("<RESPONSE>TallyPrime Server is Running</RESPONSE>");
  // Returns the kind of transport error the probe ran into, or nullopt if a response arrived,
  // whatever its status.
  const auto fails = [&](core::Duration timeout = 5s) -> std::optional<core::http::ErrorKind> {
    try {
      post(probe, timeout);
    } catch (const core::http::HttpError& error) {
      return error.kind();
    }
    return std::nullopt;
  };

  // Only the fact of a failure is checked here, not which kind of error the client reports.
  tally_.fail_next(1, Fault::refused());
  EXPECT_TRUE(fails().has_value());

  // The stall of 1500 ms has to outlast the client's 300 ms timeout, otherwise the probe would get
  // its answer.
  tally_.fail_next(1, Fault::stalled(1500ms));
  EXPECT_EQ(fails(300ms), core::http::ErrorKind::timeout);

  tally_.fail_next(2, Fault::cut(10));  // two broken attempts, then a whole answer
  EXPECT_EQ(fails(), core::http::ErrorKind::body);
  EXPECT_EQ(fails(), core::http::ErrorKind::body);
  EXPECT_EQ(answer(probe), running);

  // Faults queue up: each of the next three requests uses one, in the order they were scripted,
  // and the fourth is answered normally.
  tally_.fail_next(1, Fault::http_error(500, "<RESPONSE>Internal Error</RESPONSE>"));
  tally_.fail_next(1, Fault::empty_body());
  tally_.fail_next(1, Fault::error_text(kUnknownRequest));
  const auto error = post(probe);
  EXPECT_EQ(error.status, 500u);
  EXPECT_EQ(error.body, "<RESPONSE>Internal Error</RESPONSE>");
  const auto empty = post(probe);
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(answer(probe), kUnknownRequest);

  EXPECT_EQ(answer(probe), running);
  // The nine are one refused, one stalled, two cut and one whole answer, then the three queued
  // faults and the final probe.
  EXPECT_EQ(tally_.requests().size(), 9u) << "faulted requests are recorded too";
}

TEST_F(TallyStandinTest, AnswersInTheScriptedCharsetAndNamesItInTheContentType) {
  add_books();
  const auto request = tally::build_company_request("");
  const auto utf8 = answer(request);
  // Makes sure the answer holds a character outside ASCII. U+2020 has different bytes in each of
  // the three charsets, so the comparisons below would fail if the declared and the actual charset
  // disagreed.
  ASSERT_THAT(utf8, HasSubstr("\u2020"));

  tally_.answer_in(Charset::utf16le);
  const auto utf16 = post(request);
  EXPECT_THAT(utf16.header("Content-Type"), ::testing::Optional(std::string("text/xml; charset=utf-16")));
  EXPECT_EQ(utf16.body, utf8);  // the client decodes by the declared charset

  tally_.answer_in(Charset::windows1252);
  const auto cp1252 = post(request);
  EXPECT_THAT(cp1252.header("Content-Type"), ::testing::Optional(std::string("text/xml; charset=windows-1252")));
  EXPECT_EQ(cp1252.body, utf8);
}

// The shipped export configuration against the demo company: every table
// exports rows that the program's cleaning and row conversion can read.
TEST_F(TallyStandinTest, ExportsEveryTableOfTheShippedConfigurationFromTheDemoCompany) {
  add_demo_company(tally_, 7, 300);
  // not __FILE__: a compiler cache with a base folder makes it relative to the build folder
  const std::filesystem::path repository(MORVANE_SOURCE_DIR);
  // load_tally_config() takes no path, so the working directory is switched to the repository for
  // this call and put back right after it.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(repository);
  const auto config = tally::load_tally_config();
  std::filesystem::current_path(previous);

  auto config_settings = config.settings;
  // Only the company is replaced; the period and the other settings are those of the shipped
  // configuration.
  config_settings["company"] = std::string(kDemoCompany);
  std::map<std::string, std::vector<Json>> exported;
  for (const char* section : {"master", "transaction"}) {
    for (const auto& table_config : config.document.at(section)) {
      const auto name = table_config.at("name").get<std::string>();
      SCOPED_TRACE(name);
      const auto cleaned =
          tally::clean_tally_response(answer(tally::add_alter_id_filter(table_config, config_settings, 0)));
      EXPECT_THAT(cleaned, AllOf(Not(HasSubstr("(-)")), Not(HasSubstr("LINEERROR"))));
      const auto& field_list = table_config.at("fields");
      // parse_export_rows() is given a tab-separated line of column names ahead of the cleaned
      // data. The tab is added only from the second column on, so the line has no empty leading
      // column.
      std::string row_text;
      for (const auto& column : tally::collect_field_names(field_list))
        row_text += (row_text.empty() ? "" : "\t") + column;
      auto rows =
          tally::parse_export_rows(row_text + "\r\n" + cleaned, name, tally::collect_field_types(field_list), "c");
      EXPECT_GT(rows.size(), 0u);
      for (const auto& row : rows) {
        // ASSERT ends the whole test at the first bad row, whereas the EXPECT checks above let the
        // remaining tables run.
        ASSERT_TRUE(row.at("guid").is_string() && !row.at("guid").get<std::string>().empty()) << row.dump();
        ASSERT_TRUE(row.at("alter_id").is_number_integer() && row.at("alter_id").get<std::int64_t>() > 0) << row.dump();
      }
      exported[name] = std::move(rows);
    }
  }
  // Has to come before the lookups below, because operator[] on the map would add an empty entry
  // for a missing table and change the count.
  EXPECT_EQ(exported.size(), 13u);

  // Signs survive the whole way: each voucher's entries, with the ledger
  // allocations of its inventory entries, balance to zero.
  std::map<std::string, double> balance;
  for (const char* name : {"raw_trn_accounting", "raw_trn_inventory_accounting"}) {
    for (const auto& row : exported[name]) balance[row.at("guid").get<std::string>()] += row.at("amount").get<double>();
  }
  // Equal counts show that vouchers without any entry have not slipped past the balance check,
  // which only sees guids that have rows.
  EXPECT_EQ(balance.size(), exported["raw_trn_voucher"].size());
  // The sums are floating point, so a difference of less than half a hundredth counts as zero.
  for (const auto& [guid, sum] : balance) EXPECT_NEAR(sum, 0, 0.005) << guid;

  // The set ends up with both values only if the demo company has simple units as well as others.
  std::set<bool> simple_units;
  for (const auto& row : exported["raw_mst_uom"])
    simple_units.insert(row.at("is_simple_unit").get<std::int64_t>() == 1);
  EXPECT_EQ(simple_units, (std::set<bool>{false, true}));
  // Rates have to be positive, while quantities may have either sign and only must not be zero.
  for (const auto& row : exported["raw_trn_inventory"]) {
    EXPECT_GT(row.at("rate").get<double>(), 0) << row.dump();
    EXPECT_NE(row.at("quantity").get<double>(), 0) << row.dump();
  }
}

TEST(TallyStandinDemo, IsTheSameForTheSameSeed) {
  core::Runtime runtime(1);
  const auto request = tally::add_alter_id_filter(
      table("Voucher.AllLedgerEntries", {{"..Guid", "text"}, {"LedgerName", "text"}, {"Amount", "amount"}}),
      settings(std::string(kDemoCompany)), 0);
  const auto export_of = [&](std::uint32_t seed) {
    TallyStandin tally;
    add_demo_company(tally, seed, 50);
    core::http::Request post{
        .method = "POST", .url = tally.url(), .headers = {}, .body = core::utf8_to_utf16le(request)};
    return runtime.run(core::http::request(std::move(post), 5s)).body;
  };
  EXPECT_EQ(export_of(3), export_of(3));
  // Also guards the check above, which two identical error answers would satisfy.
  EXPECT_NE(export_of(3), export_of(4));
}

}  // namespace
}  // namespace morvane::standins
