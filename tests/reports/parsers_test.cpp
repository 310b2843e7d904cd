// The reports' requests and parsers: the texts Tally receives, and
// Tally's answer lines as the items each report reads from them.

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "parser_cases.hpp"
#include "reports/answer_lines.hpp"
#include "reports/answer_values.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/bills.hpp"
#include "reports/profit_loss.hpp"
#include "reports/report_by_name.hpp"
#include "reports/table_name.hpp"
#include "reports/trial_balance.hpp"

namespace morvane::reports {
namespace {

using core::Json;

// These wrappers pass the parser's keys through as_json, so a test that calls one also checks that
// the written text is what the JSON writer would produce, on top of the values it names. An Error
// thrown by the parser passes straight through, which lets error_of take a wrapper as its parser.
Json parse_trial_balance(std::string_view answer) { return as_json(trial_balance::parse_trial_balance_xml(answer)); }
Json parse_profit_loss(std::string_view answer) { return as_json(profit_loss::parse_profit_loss_xml(answer)); }
Json parse_balance_sheet(std::string_view answer) { return as_json(balance_sheet::parse_balance_sheet_xml(answer)); }

// Requests are compared as whole texts, so a changed space, line feed or order of tags fails here.
// The trial balance differs from the others in more than its ID: its lines have no leading space,
// it sets EXPLODEFLAG to No, puts the company after the export format and has no FETCHLIST.
TEST(ReportRequests, AreTheTextsTallyExpectsWithTheCompanyEscaped) {
  EXPECT_EQ(trial_balance::build_request("A & B"),
            "<ENVELOPE>\n<HEADER>\n<VERSION>1</VERSION>\n<TALLYREQUEST>Export</TALLYREQUEST>\n<TYPE>Data</TYPE>\n"
            "<ID>Trial Balance</ID>\n</HEADER>\n<BODY>\n<DESC>\n<STATICVARIABLES>\n<EXPLODEFLAG>No</EXPLODEFLAG>\n"
            "<SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n<SVCURRENTCOMPANY>A &amp; B</SVCURRENTCOMPANY>\n"
            "</STATICVARIABLES>\n</DESC>\n</BODY>\n</ENVELOPE>");
  // One template serves the profit and loss, balance sheet and by-name requests, which must stay
  // equal apart from the ID. A change to one builder's fetch list therefore fails here unless the
  // other two change with it.
  const std::string statement =
      "<ENVELOPE>\n <HEADER>\n <VERSION>1</VERSION>\n <TALLYREQUEST>Export</TALLYREQUEST>\n <TYPE>Data</TYPE>\n"
      " <ID>{id}</ID>\n </HEADER>\n <BODY>\n <DESC>\n <STATICVARIABLES>\n"
      " <SVCURRENTCOMPANY>A &amp; B</SVCURRENTCOMPANY>\n <SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n"
      " <EXPLODEFLAG>Yes</EXPLODEFLAG>\n </STATICVARIABLES>\n <FETCHLIST>\n <FETCH>NAME</FETCH>\n"
      " <FETCH>OPENINGBALANCE</FETCH>\n <FETCH>CLOSINGBALANCE</FETCH>\n <FETCH>DEBIT</FETCH>\n"
      " <FETCH>CREDIT</FETCH>\n <FETCH>PARENT</FETCH>\n <FETCH>CHILDOFGROUP</FETCH>\n <FETCH>ISGROUP</FETCH>\n"
      " <FETCH>ISLEDGER</FETCH>\n </FETCHLIST>\n </DESC>\n </BODY>\n</ENVELOPE>";
  // The ID goes in as given, so a caller passes it already escaped, as with "Cash &lt;Flow&gt;"
  // below. The template is copied first because replace edits in place; 4 is the length of "{id}".
  const auto with_id = [&](std::string_view id) {
    std::string text = statement;
    return text.replace(text.find("{id}"), 4, id);
  };
  EXPECT_EQ(profit_loss::build_request("A & B"), with_id("ProfitAndLoss"));
  EXPECT_EQ(balance_sheet::build_request("A & B"), with_id("Balance Sheet"));
  // A report by name asks as the statements do, under the caller's name.
  EXPECT_EQ(report_by_name::build_request("Cash <Flow>", "A & B"), with_id("Cash &lt;Flow&gt;"));
  // Double quotes are escaped as well as ampersands: the name holding "Due" in quotes arrives with
  // &quot; on both sides. The fetch list is the bills' own, so this text cannot come from with_id.
  EXPECT_EQ(bills::build_request("Bills & \"Due\"", "A & B"),
            "<ENVELOPE>\n <HEADER>\n <VERSION>1</VERSION>\n <TALLYREQUEST>Export</TALLYREQUEST>\n <TYPE>Data</TYPE>\n"
            " <ID>Bills &amp; &quot;Due&quot;</ID>\n </HEADER>\n <BODY>\n <DESC>\n <STATICVARIABLES>\n"
            " <SVCURRENTCOMPANY>A &amp; B</SVCURRENTCOMPANY>\n <SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n"
            " <EXPLODEFLAG>Yes</EXPLODEFLAG>\n </STATICVARIABLES>\n <FETCHLIST>\n <FETCH>BILLREF</FETCH>\n"
            " <FETCH>BILLDATE</FETCH>\n <FETCH>BILLDUE</FETCH>\n <FETCH>BILLPARTY</FETCH>\n <FETCH>BILLCL</FETCH>\n"
            " <FETCH>BILLOVERDUE</FETCH>\n </FETCHLIST>\n </DESC>\n </BODY>\n</ENVELOPE>");
}

// Lower-casing reaches beyond ASCII, as Ç becomes ç. Spaces are replaced one for one, so the two
// in "ÇAY  Register" give two underscores, while a tab or a quote inside the name stays in the
// result. Code that puts the table name into a statement must therefore still quote it.
TEST(ReportTableName, LowerCasedWithSpacesAsUnderscoresAndRefusedWhenBlank) {
  const std::vector<std::pair<std::string, std::string>> cases{{"Cash Flow", "tally_cash_flow"},
                                                               {"Overdue Receivables", "tally_overdue_receivables"},
                                                               {"ÇAY  Register", "tally_çay__register"},
                                                               {"Tab\tkept", "tally_tab\tkept"},
                                                               {"a\"b", "tally_a\"b"}};
  for (const auto& [name, table] : cases) EXPECT_EQ(report_table_name(name, "report name"), table) << name;
  // A tab and a line feed count as blank here, although a tab inside a name is kept. The second
  // argument takes no part in the table name; it only tells the reader of the error which input
  // was refused.
  for (const char* blank : {"", "   ", " \t\n"}) {
    try {
      report_table_name(blank, "bill type");
      // Without this line a call that returns normally would leave the loop body with nothing
      // checked, and the test would pass.
      ADD_FAILURE() << "accepted '" << blank << "'";
    } catch (const core::Error& error) {
      EXPECT_STREQ(error.what(), "The bill type must not be empty or only blanks");
    }
  }
}

// Numeric references take decimal or, after a lower-case x, hexadecimal digits of either case,
// with leading zeros allowed: &#0065; is 65, the letter A. The ones that stay mark the limits:
// 57343 is 0xDFFF, the last surrogate, and 1114112 is 0x110000, one past the last code point. The
// twenty nines do not fit in 64 bits, so a decoder that let its sum wrap round could land on a
// real character.
TEST(AnswerValues, ReferencesDecodeOnceAndOnlyWhenTheyNameACharacter) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Shah &amp; Sons", "Shah & Sons"},
      {"&lt;a&gt; &quot;b&quot; &apos;c&apos;", "<a> \"b\" 'c'"},
      {"&#52;&#x41;&#x20ac;&#x20AC;&#128512;&#0065;", "4A€€😀A"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      // Once: what a reference decodes to is not read again.
      {"&amp;lt; &amp;amp; &amp;#52;", "&lt; &amp; &#52;"},
      {"&&amp; a& &", "&& a& &"},
      // Unknown, unfinished or malformed: as written.
      {"&nbsp; &AMP; &amp &#; &#x; &#12a; &#X41; &# 52; &#x-1;",
       "&nbsp; &AMP; &amp &#; &#x; &#12a; &#X41; &# 52; &#x-1;"},
      // Naming no character: as written.
      {"&#0; &#x0; &#xD800; &#57343; &#x110000; &#1114112; &#99999999999999999999;",
       "&#0; &#x0; &#xD800; &#57343; &#x110000; &#1114112; &#99999999999999999999;"},
      {"", ""},
      {"no references", "no references"},
  };
  // The form without a copy gives the same through one buffer, whatever the text before left in it.
  std::string buffer = "left over";
  // One buffer serves the whole list, so a case also meets what the case before it wrote. The
  // result is compared before the buffer is used again, which callers must heed too if they keep a
  // result for longer.
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(decode_references(text), decoded) << text;
    EXPECT_EQ(decode_references(text, buffer), decoded) << text;
  }
}

// Two groupings are accepted: threes throughout, as in 123,456,789.00, or a last group of three
// with pairs before it, as in 12,34,56,789.5. For (-)1,23,456.00 the mark becomes a minus sign,
// the groups 1, 23 and 456 fit the second form, and the result is -123456.00. A mixture such as
// 1,23,456,789 fits neither and keeps its commas, so a later number parser refuses it instead of
// reading a wrong figure.
TEST(AnswerValues, FiguresInTallysFormsBecomePlainNumbersAndOtherTextsStay) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"(-)4.50", "-4.50"},
      {"45 days", "45"},
      {" (-)12.5  Days ", "-12.5"},
      {"1,234", "1234"},
      {"1,23,456.00", "123456.00"},
      {"12,34,56,789.5", "123456789.5"},
      {"123,456,789.00", "123456789.00"},
      {"-1,500.00", "-1500.00"},
      {"(-)1,23,456.00", "-123456.00"},
      {"1,234e2", "1234e2"},
      {"(-)", "-"},
      {"2.5", "2.5"},
      {"", ""},
      // Digits that are not grouped as Tally groups them, and words that are no unit.
      {"1,0,0", "1,0,0"},
      {"123,45,678", "123,45,678"},
      {"1,2345", "1,2345"},
      {"1234,567", "1234,567"},
      {",123", ",123"},
      {"1,234,", "1,234,"},
      {"1,234.5,6", "1,234.5,6"},
      {"1,23,4567", "1,23,4567"},
      {"1,23,456,789", "1,23,456,789"},
      {"1 234", "1 234"},
      {"500.00 Dr", "500.00 Dr"},
      {"5 cr", "5 cr"},
      {"45 days ago", "45 days ago"},
      {"45 days.", "45 days."},
      {"12abc", "12abc"},
      {"(-) 5", "(-) 5"},
  };
  // The buffer starts out filled so that a version appending to it without clearing it first would
  // show the old text in its result.
  std::string buffer = "left over";
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(plain_figure(text), plain) << text;
    EXPECT_EQ(plain_figure(text, buffer), plain) << text;
  }
}

// Both kinds of tag are removed wherever they stand, not just at the ends, and the rest is then
// trimmed and decoded. In "</N<N>>" taking out <N> leaves "</N>", which the second pass removes,
// giving an empty value. In "<N</N>>x" the first pass finds nothing; the second leaves "<N>x", and
// no third pass follows. Swapping the two passes would change both results.
TEST(AnswerLines, TagValueRemovesOpeningTagsThenClosingOnesEachInOnePass) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<N> Shah &amp; Sons </N>", "Shah & Sons"},
      {"<N>a<N>b</N>c</N>", "abc"},
      // The opening tags go first: a closing tag they join goes too.
      {"</N<N>>", ""},
      // A tag that a removal joins is not searched for again.
      {"<N</N>>x", "<N>x"},
      {"<<N>N>x", "<N>x"},
  };
  for (const auto& [line, value] : cases) EXPECT_EQ(tag_value(line, "<N>", "</N>"), value) << line;
}

TEST(AnswerLines, TrimRemovesUnicodeWhiteSpaceAtTheEndsOnly) {
  // Some literals are split because a hexadecimal escape takes as many hex digits as follow it:
  // "\xA0a" in one piece would be read as a single escape. The lone \xC2 and \xA0 show that
  // trimming must match whole UTF-8 sequences. Together the two bytes are a no-break space, but
  // apart they are not, and stripping byte by byte would damage the text.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a", "a"},
      {" \t\r\n\v\fa b\r\n", "a b"},
      {"\x7F", "\x7F"},  // DEL is no white space
      {"\xC2\xA0"
       "a\xE2\x80\x83",
       "a"},  // no-break space and em space
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},                           // zero width space is not white space
      {"\xC2 a \xA0", "\xC2 a \xA0"},  // broken characters stay
      {" \xC3\xA9 ", "\xC3\xA9"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_view(text), trimmed) << text;
}

// Line feeds are found a word at a time: lines of every length against
// every offset in a word, with bytes that differ from a line feed only in
// their high bit or one low bit.
TEST(AnswerLines, LinesSplitAtEveryLineFeedAndNowhereElse) {
  // Seen against the line feed, 0x0A, the first byte adds the high bit and the next three flip
  // bits 0, 1 and 2. A word-wide search that lets a carry or borrow spill between bytes, or masks
  // off the high bit, would split at one of them. The x is an ordinary byte, and the carriage
  // return checks that it ends no line by itself.
  const std::string fillers = "\x8A\x0B\x08\x0Ex\r";
  // Leads of 0 to 8 place the first line feed at each offset of an eight-byte word and once at the
  // start of the next word.
  for (std::size_t lead = 0; lead < 9; ++lead) {
    std::string text(lead, 'y');
    // The lead is a line of its own even when it is empty: with lead 0 the text starts with a line
    // feed, and the reader must still report an empty first line. Empty lines are reported, not
    // skipped.
    std::vector<std::string> expected{text};
    for (std::size_t length = 0; length < 20; ++length) {
      std::string line;
      // Adding the length turns the pattern, so lines of neighbouring lengths start with different
      // fillers. Length 1 starts at index 1 and length 6 at index 0 again, which varies the bytes
      // next to the line feeds.
      for (std::size_t i = 0; i < length; ++i) line += fillers[(i + length) % fillers.size()];
      text += '\n' + line;
      expected.push_back(line);
    }
    std::vector<std::string> read;
    // The callback gets a view, so the line is copied into a string here to be compared after the
    // walk has ended.
    for_each_trimmed_line(text, [&](std::string_view line) { read.emplace_back(line); });
    // There are 21 lines: the lead and the lengths 0 to 19. The check has to stop the test on a
    // mismatch, because the loop below indexes expected by the positions in read and would run
    // past its end if too many lines came back. The expected lines are trimmed there because
    // fillers such as the carriage return count as white space at a line's ends.
    ASSERT_EQ(read.size(), expected.size()) << "lead " << lead;
    for (std::size_t i = 0; i < read.size(); ++i)
      EXPECT_EQ(read[i], trim_view(expected[i])) << "lead " << lead << ", line " << i;
  }
}

TEST(AnswerLines, FirstLongLineCountsTheBytesBetweenLineFeeds) {
  const struct {
    std::string text;
    std::size_t limit, line;
  } cases[] = {
      {"ab\ncde\n", 3, 0}, {"ab\ncde\n", 2, 2}, {"abcd", 3, 1}, {"", 1, 0}, {"a\r\nb", 1, 1}, {"\n\n\nabc", 2, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(first_long_line(c.text, c.limit), c.line) << c.text << " " << c.limit;

  // Against counting line by line, over texts of many lines, where a long
  // line lies at a window's edge or far past it.
  const auto counted = [](std::string_view text, std::size_t limit) -> std::size_t {
    // This plain count is the reference for the faster search, so it should stay a simple walk
    // over the bytes and share no helper with the code under test.
    std::size_t number = 1, length = 0;
    for (const char c : text) {
      if (c == '\n') {
        if (length > limit) return number;
        ++number;
        length = 0;
      } else {
        ++length;
      }
    }
    // A last line without a line feed is judged only here. After a closing line feed the length is
    // 0, which exceeds no limit, so no extra line is reported.
    return length > limit ? number : 0;
  };
  // The long line moves through positions 0, 3, 6 and so on to 39, the last line of the text.
  for (std::size_t long_at = 0; long_at < 40; long_at += 3) {
    std::string text;
    for (std::size_t line = 0; line < 40; ++line) {
      // Ordinary lines have 0 to 5 bytes and the chosen one has 12. Limits 0 to 4 can thus be
      // exceeded by an ordinary line before the long one, limits 5 to 11 only by the long one, and
      // 12 and 13 by none, where the answer must be 0.
      text += std::string(line == long_at ? 12 : line % 6, 'x');
      // The final line feed is left out when long_at is odd. For 39 the long line is then also the
      // unterminated end of the text, so a search that judges a line only at its line feed would
      // miss it.
      if (line + 1 < 40 || long_at % 2 == 0) text += '\n';
    }
    for (std::size_t limit = 0; limit < 14; ++limit) {
      EXPECT_EQ(first_long_line(text, limit), counted(text, limit)) << "long line " << long_at << ", limit " << limit;
    }
  }
}

// A large answer is read in stretches at once, cut before name lines: the
// accounts, their order and totals are those of one reading line by line,
// with a name left open across a cut, a block without a name after one, and
// a name line inside a block where a cut would leave the block open. The
// accounts cycle through these forms so that cuts meet each of them.
TEST(TrialBalance, ALargeAnswerReadsAsOneReadingLineByLine) {
  core::out::Capture quiet;
  for (const bool name_lines_in_blocks : {false, true}) {
    // The two counts make the answer end in different forms: the last index is 24999 in the first
    // run, a form 4 account, and 25000 in the second, a form 0 account.
    for (int accounts = 25000; accounts < 25002; ++accounts) {
      SCOPED_TRACE(std::to_string(accounts) + (name_lines_in_blocks ? " accounts, name lines in blocks" : " accounts"));
      std::string answer = "<ENVELOPE>\n";
      // The expected list is built as text alongside the answer, so the comparison covers key
      // order and number layout as well as values, without parsing a large document back.
      std::string expected = "[";
      double total_debit = 0, total_credit = 0;
      // With name_line set, a DSPACCNAME line stands directly after the block's opening line. It
      // must neither replace the account's name nor swallow the DSPCLDRAMT line after it; if it
      // did, the debit of 1 expected below would be lost.
      const auto block = [&](const std::string& debit, const std::string& credit, bool name_line) {
        answer += "<DSPACCINFO>\n";
        if (name_line) answer += "<DSPACCNAME>\n";
        answer += "<DSPCLDRAMT>\n<DSPCLDRAMTA>" + debit + "</DSPCLDRAMTA>\n</DSPCLDRAMT>\n<DSPCLCRAMT>\n<DSPCLCRAMTA>" +
                  credit + "</DSPCLCRAMTA>\n</DSPCLCRAMT>\n</DSPACCINFO>\n";
      };
      const auto named = [&](const std::string& name) {
        answer += "<DSPACCNAME>\n<DSPDISPNAME>" + name + "</DSPDISPNAME>\n</DSPACCNAME>\n";
      };
      // Call this just for accounts the parser is expected to list, since it feeds the totals too.
      // The name is added without escaping, which holds for names like "Account 12". The amounts
      // used are multiples of a quarter, which doubles add exactly at this size, so the totals
      // come out the same whether they are summed in one run or stretch by stretch.
      const auto account = [&](const std::string& name, double debit, double credit) {
        // The list starts as "[", one character, so a size above 1 means an account is already
        // there and a comma is due.
        expected += expected.size() > 1 ? R"(,{"account_name":")" : R"({"account_name":")";
        expected += name + R"(","credit":)";
        core::append_json_number(expected, credit);
        expected += R"(,"debit":)";
        core::append_json_number(expected, debit);
        expected += "}";
        total_debit += debit;
        total_credit += credit;
      };
      for (int i = 0; i < accounts; ++i) {
        const std::string name = "Account " + std::to_string(i);
        switch (i % 5) {
          case 0:  // plain
            named(name);
            // The debit is written with a minus sign and expected without one: for i = 5 the line
            // holds -5.25 and the account has debit 5.25. The empty credit reads as 0.
            block("-" + std::to_string(i) + ".25", "", false);
            account(name, i + 0.25, 0);
            break;
          case 1:  // a name line without the name between the name and its block
            named(name);
            // The line after a name line is where the parser looks for a name. Finding another tag
            // there must leave the pending name in place, so the block that follows still belongs
            // to it.
            answer += "<DSPACCNAME>\n<DSPNOTANAME>x</DSPNOTANAME>\n";
            block("", std::to_string(i) + ".5", false);
            account(name, 0, i + 0.5);
            break;
          case 2:  // a later name replaces an earlier one
            named("Lost " + std::to_string(i));
            named(name);
            block("(-)1,000.00", "", false);
            account(name, 1000, 0);
            break;
          case 3:  // a block without a name
            // No call to account goes with this block: it must be missing from the list, and its 7
            // must be missing from total_debit. If a name used by an earlier block were kept, the
            // block would show up under that name.
            block("7", "", false);
            break;
          case 4:  // a name line inside the block
            named(name);
            // Positive debits pass unchanged and credits keep their sign, so the -2 lowers
            // total_credit.
            block("1", "-2", name_lines_in_blocks);
            account(name, 1, -2);
            break;
        }
      }
      answer += "</ENVELOPE>\n";
      const auto written = trial_balance::parse_trial_balance_xml(answer).written;
      EXPECT_EQ(written.at("accounts"), expected + "]");
      // Totals are compared in their written form, so a sum that differs in its last digit fails,
      // as does a whole number written without its ".0".
      EXPECT_EQ(written.at("total_debit"), core::write_json(total_debit));
      EXPECT_EQ(written.at("total_credit"), core::write_json(total_credit));
    }
  }
}

// Three parts split by one kind of separator are joined as year, month and day: 01/04/2024 has the
// day first and gives 2024, 04, 01. The parts keep their width, so 5/6/2024 becomes 2024, 6, 5.
// Texts with four parts, mixed separators, dots or a letter come back as they were, which means a
// caller cannot take the result to be a date of eight digits.
TEST(TrialBalance, ToTallyDate) {
  const std::vector<std::pair<std::string, std::string>> cases{{"20240401", "20240401"},     {"2024-04-01", "20240401"},
                                                               {"01/04/2024", "20240401"},   {"01-04-2024", "20240401"},
                                                               {"2024-4-1", "202441"},       {"5/6/2024", "202465"},
                                                               {"2024.04.01", "2024.04.01"}, {"1-2-3-4", "1-2-3-4"},
                                                               {"2024/04-01", "2024/04-01"}, {"", ""},
                                                               {"2024040A", "2024040A"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(trial_balance::to_tally_date(text), expected) << text;
}

// The amounts are doubles even where a test passes a whole number, in line with the parser's
// written "0.0" and "1500.0".
Json account(std::string name, double debit, double credit) {
  return {{"account_name", std::move(name)}, {"debit", debit}, {"credit", credit}};
}

// The cases pin the order in which lines take effect. A DSPACCNAME line makes the next line a
// candidate for the name, DSPACCINFO opens the block, a DSPCLDRAMT or DSPCLCRAMT line makes the
// next amount count, and the closing DSPACCINFO tag lists the account if it has a name. In the
// Stock case 1 is taken, 2 is ignored because no new section tag precedes it, and 100 replaces the
// 1 after the second DSPCLDRAMT.
TEST(TrialBalance, ParserReadsAccountsLineByLine) {
  core::out::Capture capture;
  const std::string cash = lines({"<DSPACCNAME>", "<DSPDISPNAME>Cash</DSPDISPNAME>", "</DSPACCNAME>", "<DSPACCINFO>",
                                  "<DSPCLDRAMT>", "<DSPCLDRAMTA>-1500.00</DSPCLDRAMTA>", "</DSPCLDRAMT>",
                                  "<DSPCLCRAMT>", "<DSPCLCRAMTA></DSPCLCRAMTA>", "</DSPCLCRAMT>", "</DSPACCINFO>"});
  // The rewritten-line case guards lifetimes. A name with a tag in its middle or a reference to
  // decode is no unbroken slice of the answer, so it has to be held elsewhere, and figures such as
  // (-)1,00,000.00 are rewritten before the account is listed. If name and figure shared one
  // buffer, "Sundry Debtors & Creditors" would be overwritten by the amounts that follow it.
  const struct {
    std::string name;
    std::string answer;
    Json accounts;
  } cases[] = {
      {"a negative debit is a debit; a credit keeps its sign",
       cash + lines({"<DSPACCNAME>", "<DSPDISPNAME> Capital </DSPDISPNAME>", "<DSPACCINFO>", "<DSPCLDRAMT>",
                     "<DSPCLDRAMTA></DSPCLDRAMTA>", "<DSPCLCRAMT>", "<DSPCLCRAMTA>-200.00</DSPCLCRAMTA>",
                     "</DSPACCINFO>"}),
       Json::array({account("Cash", 1500, 0), account("Capital", 0, -200)})},
      {"grouped digits and Tally's (-) read; other commas do not",
       lines({"<DSPACCNAME>", "<DSPDISPNAME>Bank &amp; Cash</DSPDISPNAME>", "<DSPACCINFO>", "<DSPCLDRAMT>",
              "<DSPCLDRAMTA>(-)1,20,000.00</DSPCLDRAMTA>", "<DSPCLCRAMT>", "<DSPCLCRAMTA>(-)1,000.50</DSPCLCRAMTA>",
              "</DSPACCINFO>", "<DSPACCNAME>", "<DSPDISPNAME>Capital</DSPDISPNAME>", "<DSPACCINFO>", "<DSPCLDRAMT>",
              "<DSPCLDRAMTA>1,0,0</DSPCLDRAMTA>", "<DSPCLCRAMT>", "<DSPCLCRAMTA>123,456.00</DSPCLCRAMTA>",
              "</DSPACCINFO>"}),
       Json::array({account("Bank & Cash", 120000, -1000.5), account("Capital", 0, 123456)})},
      {"an account without its name line is dropped",
       cash + lines({"<DSPACCNAME>", "<DSPACCINFO>", "<DSPCLDRAMT>", "<DSPCLDRAMTA>5</DSPCLDRAMTA>", "</DSPACCINFO>",
                     "<DSPACCINFO>", "<DSPCLDRAMT>", "<DSPCLDRAMTA>6</DSPCLDRAMTA>", "</DSPACCINFO>"}),
       Json::array({account("Cash", 1500, 0)})},
      {"a name on the DSPACCNAME line consumes the block's opening line",
       lines({"<DSPACCNAME><DSPDISPNAME>Lost</DSPDISPNAME>", "<DSPACCINFO>", "<DSPCLDRAMTA>9</DSPCLDRAMTA>",
              "</DSPACCINFO>"}) +
           cash,
       Json::array({account("Cash", 1500, 0)})},
      {"only the first amount after a section tag, and a later section replaces it",
       lines({"<DSPACCNAME>", "<DSPDISPNAME>Stock</DSPDISPNAME>", "<DSPACCINFO>", "<DSPCLDRAMT>",
              "<DSPCLDRAMTA>1</DSPCLDRAMTA>", "<DSPCLDRAMTA>2</DSPCLDRAMTA>", "<DSPCLDRAMT>",
              "<DSPCLDRAMTA>100</DSPCLDRAMTA>", "</DSPACCINFO>"}),
       Json::array({account("Stock", 100, 0)})},
      {"a name read from a rewritten line or decoded outlives the figures read after it",
       lines({"<DSPACCNAME>",
              "<DSPDISPNAME>Sundry <DSPDISPNAME>Debtors &amp; Creditors</DSPDISPNAME>",
              "<DSPACCINFO>",
              "<DSPCLDRAMT>",
              "<DSPCLDRAMTA><DSPCLDRAMTA>(-)1,00,000.00 </DSPCLDRAMTA>",
              "<DSPCLCRAMT>",
              "<DSPCLCRAMTA>(-)12,345.25</DSPCLCRAMTA>",
              "</DSPACCINFO>",
              "<DSPACCNAME>",
              "<DSPDISPNAME>R&amp;D</DSPDISPNAME>",
              "<DSPACCINFO>",
              "<DSPCLDRAMT>",
              "<DSPCLDRAMTA>1,234 units</DSPCLDRAMTA>",
              "</DSPACCINFO>",
              "<DSPACCNAME>",
              "<DSPDISPNAME><DSPDISPNAME>Rent</DSPDISPNAME>",
              "<DSPACCINFO>",
              "<DSPCLCRAMT>",
              "<DSPCLCRAMTA>(-)2,000.00</DSPCLCRAMTA>",
              "</DSPACCINFO>"}),
       Json::array({account("Sundry Debtors & Creditors", 100000, -12345.25), account("R&D", 1234, 0),
                    account("Rent", 0, -2000)})},
      {"Windows line ends and indentation",
       "  <DSPACCNAME>\r\n\t<DSPDISPNAME>Rent</DSPDISPNAME>\r\n<DSPACCINFO>\r\n"
       "<DSPCLDRAMT>\r\n  <DSPCLDRAMTA>50.5</DSPCLDRAMTA>\r\n</DSPACCINFO>",
       Json::array({account("Rent", 50.5, 0)})},
  };
  // A figure that does not read counts as 0 and does not drop the account: Capital's debit "1,0,0"
  // is no valid grouping and gives 0, while its credit 123,456.00 gives 123456.
  for (const auto& c : cases) EXPECT_EQ(parse_trial_balance(c.answer)["accounts"], c.accounts) << c.name;

  // The text as the JSON writer writes it: keys in order, its escapes and its number layout.
  const auto written =
      trial_balance::parse_trial_balance_xml(
          cash + lines({"<DSPACCNAME>", "<DSPDISPNAME>Say &quot;hi&quot; \\ Co\tLtd</DSPDISPNAME>", "<DSPACCINFO>",
                        "<DSPCLCRAMT>", "<DSPCLCRAMTA>1e-7</DSPCLCRAMTA>", "</DSPACCINFO>"}))
          .written;
  // Comparing text is needed here because comparing JSON values would hide the layout: a quote, a
  // backslash and a tab must be escaped, a zero must be 0.0, and 1e-7 must keep its short form.
  EXPECT_EQ(written.at("accounts"), R"([{"account_name":"Cash","credit":0.0,"debit":1500.0},)"
                                    R"({"account_name":"Say \"hi\" \\ Co\tLtd","credit":1e-7,"debit":0.0}])");
  EXPECT_EQ(written.at("total_credit"), "1e-7");
  EXPECT_EQ(written.at("total_debit"), "1500.0");

  // White space alone counts as an empty answer. An answer with text but no finished account is a
  // different error: in the second call a name is read, but no block follows to list it.
  EXPECT_EQ(error_of(&parse_trial_balance, " \n\t "), "Empty response from Tally");
  EXPECT_EQ(error_of(&parse_trial_balance, lines({"<DSPACCNAME>", "<DSPDISPNAME>X</DSPDISPNAME>"})),
            "No trial balance data found in Tally response");
}

// This reader is lenient about a missing tag: without a closing tag the value runs to the end, and
// without an opening one it starts at the beginning. The balance sheet's function of the same name
// returns an empty value when the closing tag is missing, so the two cannot be swapped.
TEST(ProfitLoss, TagValueAndAmount) {
  using profit_loss::extract_tag_value;
  EXPECT_EQ(extract_tag_value("<A> x </A>", "A"), "x");
  EXPECT_EQ(extract_tag_value("<A>open to the end", "A"), "open to the end");
  EXPECT_EQ(extract_tag_value("no opening</A>", "A"), "no opening");
  EXPECT_EQ(extract_tag_value("</A><A>", "A"), "");
  EXPECT_EQ(extract_tag_value("<A>Profit &amp; Loss A/c</A>", "A"), "Profit & Loss A/c");
  // Brackets or a leading minus, (-) included, make an amount negative. A Dr or Cr mark is dropped
  // and does not touch the sign: 1,234.50 Dr is 1234.5 and 1000.00 Cr is 1000. The whole text must
  // read as a number, so 12abc gives 0 and not 12.
  const std::vector<std::pair<std::string, double>> amounts{{"", 0},
                                                            {"  ", 0},
                                                            {"1,234.50 Dr", 1234.5},
                                                            {"(1,234.50)", -1234.5},
                                                            {"-500", -500},
                                                            {"1000.00 Cr", 1000},
                                                            {"abc", 0},
                                                            {"0.00", 0},
                                                            {"(-)500.00", -500},
                                                            {"(-)1,23,456.50", -123456.5},
                                                            {"(-)1,500.00 Dr", -1500},
                                                            {"12abc", 0}};
  for (const auto& [text, value] : amounts) EXPECT_EQ(profit_loss::parse_amount(text), value) << text;
  // A negative text that does not read is 0, never -0 (which is written "-0.0").
  for (const char* text : {"-abc", "(abc)", "-(5)", "(-)", "(-)abc"}) {
    // The sign bit is tested because 0.0 and -0.0 compare equal, so EXPECT_EQ would accept either
    // one.
    EXPECT_FALSE(std::signbit(profit_loss::parse_amount(text))) << text;
  }
}

// The parent decides the kind: an item without one is a group, an item with one is a ledger. A
// group has no "parent" key at all, which matters because a JSON object with a null parent would
// not compare equal.
Json pl_item(std::string name, double credit, double debit, std::optional<std::string> parent = std::nullopt) {
  Json entry{{"name", std::move(name)},
             {"credit", credit},
             {"debit", debit},
             {"is_group", !parent},
             {"is_ledger", bool(parent)}};
  if (parent) entry["parent"] = *parent;
  return entry;
}

// BSMAINAMT counts for the group outside a BSNAME block and BSSUBAMT for the ledger inside one, so
// the 7 within the block and the 5 after it are both ignored. The empty BSMAINAMT lists nothing.
// Totals come from the groups alone: income 100, expenses 1234.5. The net is written without a
// sign, 1134.5, and is_profit tells which way it runs.
TEST(ProfitLoss, ParserSortsItemsAndCountsGroupsOnly) {
  core::out::Capture capture;
  const std::string answer = lines({
      "<DSPDISPNAME>Sales Accounts</DSPDISPNAME>",
      "<BSMAINAMT>100.00</BSMAINAMT>",
      "<BSNAME>",
      "<DSPDISPNAME>Sales</DSPDISPNAME>",
      "<BSSUBAMT>100.00</BSSUBAMT>",
      "<BSMAINAMT>7</BSMAINAMT>",
      "</BSAMT>",
      "<BSSUBAMT>5</BSSUBAMT>",
      "<DSPDISPNAME>Indirect Expenses</DSPDISPNAME>",
      "<BSMAINAMT>(1,234.50)</BSMAINAMT>",
      "<BSMAINAMT></BSMAINAMT>",
      "<BSNAME>",
      "<BSSUBAMT>-34.50</BSSUBAMT>",
      "</BSAMT>",
  });
  const Json parsed = parse_profit_loss(answer);
  EXPECT_EQ(parsed["income"],
            Json::array({pl_item("Sales Accounts", 100, 0), pl_item("Sales", 100, 0, "Sales Accounts")}));
  // The second ledger block has no name line: it keeps the name of the block before.
  EXPECT_EQ(parsed["expenses"],
            Json::array({pl_item("Indirect Expenses", 0, 1234.5), pl_item("Sales", 0, 34.5, "Indirect Expenses")}));
  EXPECT_EQ(
      parsed["summary"],
      (Json{{"total_income", 100.0}, {"total_expenses", 1234.5}, {"net_profit_loss", 1134.5}, {"is_profit", false}}));

  // Tags are recognised by line, so a name and an amount sharing one line list no item. That is no
  // error: the lists stay empty, and a net of zero counts as a profit.
  const Json one_line = parse_profit_loss("<DSPDISPNAME>A</DSPDISPNAME><BSMAINAMT>5</BSMAINAMT>");
  EXPECT_EQ(one_line["income"], Json::array());
  EXPECT_EQ(one_line["summary"]["is_profit"], true);
  EXPECT_EQ(error_of(&parse_profit_loss, "\n \n"), "Empty response from Tally");
}

// This reader needs both tags in order and otherwise gives an empty value.
TEST(BalanceSheet, TagValueAndAmount) {
  using balance_sheet::extract_tag_value;
  EXPECT_EQ(extract_tag_value("<A> x </A>", "A"), "x");
  EXPECT_EQ(extract_tag_value("<A>no closing", "A"), "");
  EXPECT_EQ(extract_tag_value("</A><A>", "A"), "");
  EXPECT_EQ(extract_tag_value("<A>Profit &amp; Loss A/c</A>", "A"), "Profit & Loss A/c");
  // Unlike the profit and loss parser, this one does not read Dr marks or brackets: 1,000.00 Dr
  // and (1,000.00) both give 0. Grouped digits, surrounding blanks and the (-) mark are read, so
  // (-)12,34,567.00 is -1234567.
  const std::vector<std::pair<std::string, double>> amounts{{"1,000.00 Dr", 0},
                                                            {"(1,000.00)", 0},
                                                            {"-1,000.00", -1000},
                                                            {" 2,500.5 ", 2500.5},
                                                            {"", 0},
                                                            {"(-)1,000.00", -1000},
                                                            {"(-)12,34,567.00", -1234567},
                                                            {"(-)abc", 0}};
  for (const auto& [text, value] : amounts) EXPECT_EQ(balance_sheet::parse_amount(text), value) << text;
}

// A group names itself as its parent, so the tests pass the same text twice for a group and the
// group's name for its ledgers.
Json bs_item(std::string name, std::string parent, bool group, double debit, double credit) {
  return {{"name", std::move(name)}, {"parent", std::move(parent)},
          {"is_group", group},       {"is_ledger", !group},
          {"debit", debit},          {"credit", credit}};
}

// The group's amount stands before the BSNAME line and the ledger's inside the block. An empty
// ledger amount leaves the ledger unlisted, as HDFC shows in the next test.
std::string group_with_ledger(std::string_view group, std::string_view group_amount, std::string_view ledger,
                              std::string_view ledger_amount) {
  return lines({"<DSPDISPNAME>" + std::string(group) + "</DSPDISPNAME>",
                "<BSMAINAMT>" + std::string(group_amount) + "</BSMAINAMT>", "<BSNAME>",
                "<DSPDISPNAME>" + std::string(ledger) + "</DSPDISPNAME>",
                "<BSSUBAMT>" + std::string(ledger_amount) + "</BSSUBAMT>", "</BSAMT>"});
}

TEST(BalanceSheet, ParserClassifiesAndCountsEachGroupOnce) {
  core::out::Capture capture;
  // A group and its ledger of -500 each: both listed, 500 counted.
  const Json parsed = parse_balance_sheet(group_with_ledger("Current Assets", "-500", "Cash", "-500") +
                                          group_with_ledger("Bank Loans", "-200", "HDFC", "") +
                                          group_with_ledger("Capital Account", "700", "Owner", "700"));
  EXPECT_EQ(parsed["assets"], Json::array({bs_item("Current Assets", "Current Assets", true, 500, 0),
                                           bs_item("Cash", "Current Assets", false, 500, 0),
                                           bs_item("Bank Loans", "Bank Loans", true, 200, 0)}));
  EXPECT_EQ(parsed["liabilities_equity"], Json::array({bs_item("Capital Account", "Capital Account", true, 0, 700),
                                                       bs_item("Owner", "Capital Account", false, 0, 700)}));
  EXPECT_EQ(
      parsed["summary"],
      (Json{{"total_assets", 700.0}, {"total_liabilities_equity", 700.0}, {"is_balanced", true}, {"difference", 0.0}}));
  // An item whose category is not recognised writes a line to the error output, so an empty
  // capture shows that these names were placed without the fallback to the sign.
  EXPECT_THAT(capture.error_lines(), testing::IsEmpty());
}

// Tally's amounts are debit negative; each item keeps its keyword's side
// with its amount signed for that side, so one running against its side
// lowers that side's total and balanced books stay balanced.
TEST(BalanceSheet, AnItemAgainstItsSideLowersThatSide) {
  core::out::Capture capture;
  // Assets are stored with the sign turned, liabilities as they come. Cash of -1,700 becomes a
  // debit of 1700 and HDFC Bank's 200 a debit of -200, which together match the group's 1500. On
  // the other side the ledgers 2000 and -2500 match the capital account's -500, and the groups add
  // up to -500 + 3000 - 1000 = 1500. Taking absolute amounts instead would give 4500 there and a
  // false difference.
  const Json parsed = parse_balance_sheet(
      lines({"<DSPDISPNAME>Current Assets</DSPDISPNAME>", "<BSMAINAMT>(-)1,500.00</BSMAINAMT>", "<BSNAME>",
             "<DSPDISPNAME>Cash</DSPDISPNAME>", "<BSSUBAMT>(-)1,700.00</BSSUBAMT>", "</BSAMT>", "<BSNAME>",
             "<DSPDISPNAME>HDFC Bank</DSPDISPNAME>", "<BSSUBAMT>200.00</BSSUBAMT>", "</BSAMT>",
             // Drawings above capital: the capital account is in debit.
             "<DSPDISPNAME>Capital Account</DSPDISPNAME>", "<BSMAINAMT>-500.00</BSMAINAMT>", "<BSNAME>",
             "<DSPDISPNAME>Owner</DSPDISPNAME>", "<BSSUBAMT>2,000.00</BSSUBAMT>", "</BSAMT>", "<BSNAME>",
             "<DSPDISPNAME>Drawings</DSPDISPNAME>", "<BSSUBAMT>-2,500.00</BSSUBAMT>", "</BSAMT>",
             "<DSPDISPNAME>Current Liabilities</DSPDISPNAME>", "<BSMAINAMT>3,000.00</BSMAINAMT>",
             // A loss: the profit and loss account in debit.
             "<DSPDISPNAME>Profit &amp; Loss A/c</DSPDISPNAME>", "<BSMAINAMT>-1,000.00</BSMAINAMT>"}));
  EXPECT_EQ(parsed["assets"], Json::array({bs_item("Current Assets", "Current Assets", true, 1500, 0),
                                           bs_item("Cash", "Current Assets", false, 1700, 0),
                                           bs_item("HDFC Bank", "Current Assets", false, -200, 0)}));
  EXPECT_EQ(parsed["liabilities_equity"],
            Json::array({bs_item("Capital Account", "Capital Account", true, 0, -500),
                         bs_item("Owner", "Capital Account", false, 0, 2000),
                         bs_item("Drawings", "Capital Account", false, 0, -2500),
                         bs_item("Current Liabilities", "Current Liabilities", true, 0, 3000),
                         bs_item("Profit & Loss A/c", "Profit & Loss A/c", true, 0, -1000)}));
  EXPECT_EQ(
      parsed["summary"],
      (Json{
          {"total_assets", 1500.0}, {"total_liabilities_equity", 1500.0}, {"is_balanced", true}, {"difference", 0.0}}));
  EXPECT_THAT(capture.error_lines(), testing::IsEmpty());
}

TEST(BalanceSheet, UnbalancedSidesGetTheAdjustmentAndSaySo) {
  core::out::Capture capture;
  const auto summary_of = [](const Json& parsed) { return parsed["summary"]; };
  // Assets ahead by 10: the adjustment closes the lists, the summary keeps the gap.
  const Json ahead = parse_balance_sheet(group_with_ledger("Fixed Assets", "-1000", "Plant", "-1000") +
                                         group_with_ledger("Capital", "990", "Owner", "990"));
  // The adjustment is listed as a ledger but does count towards the total: 990 + 10 gives the 1000
  // below. is_balanced and difference still describe the books before it was added, so a reader
  // must not infer balance from two equal totals.
  EXPECT_EQ(ahead["liabilities_equity"].back(), bs_item("Difference in Opening Balance", "Adjustments", false, 0, 10));
  EXPECT_EQ(summary_of(ahead), (Json{{"total_assets", 1000.0},
                                     {"total_liabilities_equity", 1000.0},
                                     {"is_balanced", false},
                                     {"difference", 10.0}}));
  const Json behind = parse_balance_sheet(group_with_ledger("Fixed Assets", "-990", "Plant", "-990") +
                                          group_with_ledger("Capital", "1000", "Owner", "1000"));
  // With liabilities ahead, the entry goes to the assets as a positive debit of 10, while the
  // difference, assets less liabilities, keeps its minus sign.
  EXPECT_EQ(behind["assets"].back(), bs_item("Difference in Opening Balance", "Adjustments", false, 10, 0));
  EXPECT_EQ(summary_of(behind)["difference"], -10.0);
  // Below a paisa: no adjustment, balanced.
  const Json close = parse_balance_sheet(group_with_ledger("Fixed Assets", "-1000", "Plant", "-1000") +
                                         group_with_ledger("Capital", "999.995", "O", "1"));
  // The two entries are the group and its ledger; an adjustment would make three. The ledger's
  // amount of 1 bears no relation to the group's 999.995, which shows once more that only the
  // group is counted.
  EXPECT_EQ(close["liabilities_equity"].size(), 2u);
  EXPECT_TRUE(summary_of(close)["is_balanced"]);
  // A tolerance is needed because 999.995 has no exact binary form, so the difference is only
  // close to 0.005.
  EXPECT_NEAR(summary_of(close)["difference"].get<double>(), 0.005, 1e-9);
}

TEST(BalanceSheet, UnknownCategoryFallsBackToTheSignAndSaysSo) {
  core::out::Capture capture;
  // A negative amount falls to the assets as a debit of 40, a positive one to the liabilities as a
  // credit of 40. The final name has neither a closing tag nor an amount and must add no item and
  // no warning. The two sides match, so no adjustment joins the lists.
  const Json parsed =
      parse_balance_sheet(lines({"<DSPDISPNAME>Branch / Divisions</DSPDISPNAME>", "<BSMAINAMT>-40</BSMAINAMT>",
                                 "<DSPDISPNAME>Misc</DSPDISPNAME>", "<BSMAINAMT>40</BSMAINAMT>", "<DSPDISPNAME>Gone"}));
  EXPECT_EQ(parsed["assets"], Json::array({bs_item("Branch / Divisions", "Branch / Divisions", true, 40, 0)}));
  EXPECT_EQ(parsed["liabilities_equity"], Json::array({bs_item("Misc", "Misc", true, 0, 40)}));
  EXPECT_THAT(capture.error_lines(), testing::ElementsAre("⚠ Unrecognized category fallback: 'Branch / Divisions'",
                                                          "⚠ Unrecognized category fallback: 'Misc'"));
  EXPECT_EQ(error_of(&parse_balance_sheet, " "), "Empty response from Tally");
}

Json period(std::string name, double inflow, double outflow, double net_flow) {
  return {{"period", std::move(name)}, {"inflow", inflow}, {"outflow", outflow}, {"net_flow", net_flow}};
}

Json parse_cash_flow(std::string_view answer) { return as_json(report_by_name::parse_cash_flow_xml(answer)); }

// A period is listed with the amounts gathered up to the next period line or the end of the
// answer. They are cleared once a named period has been listed, not at a period line without a
// name, which is how Q1 gets the 5 and the 7 read before it. In the Aug case the debit goes 9,
// still 9 after the empty line, then 4 from the line with both tags; that line's 8 is not read, so
// the credit stays 2.
TEST(ReportByName, ParserReadsPeriodsAndSumsThem) {
  core::out::Capture capture;
  const struct {
    std::string name;
    std::string answer;
    Json periods;
  } cases[] = {
      {"credit is the inflow and debit the outflow, both without sign; the net keeps its sign",
       lines({"<DSPPERIOD>April</DSPPERIOD>", "<DSPDRAMTA>1,500.00</DSPDRAMTA>", "<DSPCRAMTA>(2,000.00)</DSPCRAMTA>",
              "<DSPCLAMTA>-500.00</DSPCLAMTA>", "<DSPPERIOD>May</DSPPERIOD>", "<DSPCRAMTA>300</DSPCRAMTA>"}),
       Json::array({period("April", 2000, 1500, -500), period("May", 300, 0, 0)})},
      {"Dr and Cr marks are dropped, not applied",
       lines({"<DSPPERIOD>June</DSPPERIOD>", "<DSPDRAMTA>1,234.50 Dr</DSPDRAMTA>", "<DSPCRAMTA>10 Cr</DSPCRAMTA>",
              "<DSPCLAMTA>(-75)</DSPCLAMTA>"}),
       Json::array({period("June", 10, 1234.5, -75)})},
      {"Tally's (-) is a minus sign, grouped digits read, and texts that do not read are 0",
       lines({"<DSPPERIOD>July &amp; August</DSPPERIOD>", "<DSPDRAMTA>(-)1,23,500.00</DSPDRAMTA>",
              "<DSPCRAMTA>12abc</DSPCRAMTA>", "<DSPCLAMTA>(-)500.00</DSPCLAMTA>", "<DSPPERIOD>Sep</DSPPERIOD>",
              "<DSPCLAMTA>-abc</DSPCLAMTA>"}),
       Json::array({period("July & August", 0, 123500, -500), period("Sep", 0, 0, 0)})},
      {"amounts before the first period, or under a period without a name, go to the next named one",
       lines({"<DSPCRAMTA>5</DSPCRAMTA>", "<DSPPERIOD></DSPPERIOD>", "<DSPDRAMTA>7</DSPDRAMTA>",
              "<DSPPERIOD>Q1</DSPPERIOD>", "<DSPCLAMTA>1</DSPCLAMTA>"}),
       Json::array({period("Q1", 5, 7, 1)})},
      {"an empty amount keeps the amount, a later one replaces it, and a line with both tags sets the debit",
       lines({"<DSPPERIOD>Aug</DSPPERIOD>", "<DSPDRAMTA>9</DSPDRAMTA>", "<DSPDRAMTA></DSPDRAMTA>",
              "<DSPCRAMTA>1</DSPCRAMTA>", "<DSPCRAMTA>2</DSPCRAMTA>",
              "<DSPDRAMTA>4</DSPDRAMTA><DSPCRAMTA>8</DSPCRAMTA>"}),
       Json::array({period("Aug", 2, 4, 0)})},
      {"without a period line nothing counts", lines({"<DSPDRAMTA>9</DSPDRAMTA>", "<DSPCLAMTA>9</DSPCLAMTA>"}),
       Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cash_flow(c.answer)["periods"], c.periods) << c.name;

  // Taken from the first case: inflow 2000 + 300, outflow 1500 + 0, net -500 + 0. The net sums the
  // closing figures and is not inflow less outflow, which would be 800.
  EXPECT_EQ(
      parse_cash_flow(cases[0].answer)["summary"],
      (Json{{"period_count", 2}, {"total_inflow", 2300.0}, {"total_net_flow", -500.0}, {"total_outflow", 1500.0}}));
  // An answer with text but no period is a valid empty report with zeros, unlike the blank one
  // below, which is an error.
  EXPECT_EQ(core::write_json(parse_cash_flow("<X/>")["summary"]),
            R"({"period_count":0,"total_inflow":0.0,"total_net_flow":0.0,"total_outflow":0.0})");
  EXPECT_EQ(error_of(&parse_cash_flow, " \n\t"), "Empty response from Tally");
  EXPECT_THAT(capture.out_lines(), testing::IsEmpty());
}

// A register's closing runs on from period to period: its total is where it
// ends, where the cash flow's per-period closings add up.
TEST(ReportByName, ARegisterTotalsItsLastClosing) {
  // The closings are 100000, 80000 and 80000. The register reports the last, 80000, and the cash
  // flow parser their sum, 260000, from the same answer. Ending on a period without movement shows
  // that the last closing is taken even when nothing was paid in or out.
  const std::string answer =
      lines({"<DSPPERIOD>April</DSPPERIOD>", "<DSPCRAMTA>1,00,000.00</DSPCRAMTA>", "<DSPCLAMTA>1,00,000.00</DSPCLAMTA>",
             "<DSPPERIOD>May</DSPPERIOD>", "<DSPDRAMTA>(-)20,000.00</DSPDRAMTA>", "<DSPCLAMTA>80,000.00</DSPCLAMTA>",
             "<DSPPERIOD>June</DSPPERIOD>", "<DSPCLAMTA>80,000.00</DSPCLAMTA>"});
  const Json registered = as_json(report_by_name::parse_register_xml(answer));
  // The two parsers differ in the summary alone; the periods they read must stay the same.
  EXPECT_EQ(registered["periods"], parse_cash_flow(answer)["periods"]);
  EXPECT_EQ(
      registered["summary"],
      (Json{{"period_count", 3}, {"total_inflow", 100000.0}, {"total_net_flow", 80000.0}, {"total_outflow", 20000.0}}));
  EXPECT_EQ(parse_cash_flow(answer)["summary"]["total_net_flow"], 260000.0);
  EXPECT_EQ(core::write_json(as_json(report_by_name::parse_register_xml("<X/>"))["summary"]),
            R"({"period_count":0,"total_inflow":0.0,"total_net_flow":0.0,"total_outflow":0.0})");
  EXPECT_EQ(error_of(&report_by_name::parse_register_xml, " "), "Empty response from Tally");
}

// Reading and writing are two steps for bills: parse_bills_xml returns the bills and bills_keys
// turns them into the report's keys. The error checks below call the first step alone, because
// that is where the errors are thrown.
Json parse_bills(std::string_view answer) { return as_json(bills::bills_keys(bills::parse_bills_xml(answer))); }

// An empty argument becomes a blank line in the block, which leaves that field unset. An empty tag
// is not the same thing: <BILLPARTY></BILLPARTY> sets the party to an empty text.
std::string bill_block(std::string_view date, std::string_view reference, std::string_view party) {
  return lines({"<BILLFIXED>", date, reference, party, "</BILLFIXED>"});
}

// Party, reference and date are read inside the BILLFIXED block; amount, due date and days after
// it. A BILLOVERDUE line lists the bill as it stands at that moment, so lines that belong to it
// must come earlier. A new block clears the old values: where the amount is missing in the "not
// listed" case, the 1 from the bill before is not used, and the last bill there shows no date from
// its predecessor.
TEST(Bills, ParserListsABillAtEachOverdueLine) {
  core::out::Capture capture;
  const std::string block = bill_block("<BILLDATE>1-Apr-2024</BILLDATE>", "<BILLREF>INV/1</BILLREF>",
                                       "<BILLPARTY>Shah &amp; Sons</BILLPARTY>");
  const Json whole{{"amount", -1000.5},  {"date", "1-Apr-2024"},   {"due_date", "1-May-2024"},
                   {"overdue_days", 30}, {"party", "Shah & Sons"}, {"reference", "INV/1"}};
  // A null in a merge patch removes the key, so {"due_date", nullptr} expects a bill without that
  // key and not one holding null. The bill is taken by value, which leaves whole unchanged for the
  // next case.
  const auto with = [&](Json bill, const Json& changes) {
    bill.merge_patch(changes);
    return bill;
  };
  const struct {
    std::string name;
    std::string answer;
    Json bills;
  } cases[] = {
      {"a block and its three lines give all six keys",
       block + lines({"<BILLCL>-1,000.50</BILLCL>", "<BILLDUE>1-May-2024</BILLDUE>", "<BILLOVERDUE>30</BILLOVERDUE>"}),
       Json::array({whole})},
      {"closing, due and overdue lines inside the block and block lines after it are ignored",
       lines({"<BILLFIXED>", "<BILLPARTY>A</BILLPARTY>", "<BILLCL>5</BILLCL>", "<BILLOVERDUE>1</BILLOVERDUE>",
              "</BILLFIXED>", "<BILLREF>late</BILLREF>", "<BILLCL>6</BILLCL>", "<BILLOVERDUE>2</BILLOVERDUE>"}),
       Json::array({Json{{"amount", 6.0}, {"overdue_days", 2}, {"party", "A"}}})},
      {"days that are no whole number leave none; the bill is listed all the same",
       block + lines({"<BILLCL>10</BILLCL>", "<BILLOVERDUE></BILLOVERDUE>"}) + block +
           lines({"<BILLCL>20</BILLCL>", "<BILLOVERDUE>30 Days ago</BILLOVERDUE>", "<BILLOVERDUE>1.5</BILLOVERDUE>"}),
       Json::array({with(whole, {{"amount", 10.0}, {"due_date", nullptr}, {"overdue_days", nullptr}}),
                    with(whole, {{"amount", 20.0}, {"due_date", nullptr}, {"overdue_days", nullptr}}),
                    with(whole, {{"amount", 20.0}, {"due_date", nullptr}, {"overdue_days", nullptr}})})},
      {"days read grouped and with their unit",
       block + lines({"<BILLCL>1</BILLCL>", "<BILLOVERDUE>30 Days</BILLOVERDUE>", "<BILLOVERDUE>1,234</BILLOVERDUE>"}),
       Json::array({with(whole, {{"amount", 1.0}, {"due_date", nullptr}, {"overdue_days", 30}}),
                    with(whole, {{"amount", 1.0}, {"due_date", nullptr}, {"overdue_days", 1234}})})},
      {"two overdue lines list the bill twice, each with its value",
       block + lines({"<BILLCL>1</BILLCL>", "<BILLOVERDUE>3</BILLOVERDUE>", "<BILLOVERDUE>-4</BILLOVERDUE>"}),
       Json::array({with(whole, {{"amount", 1.0}, {"due_date", nullptr}, {"overdue_days", 3}}),
                    with(whole, {{"amount", 1.0}, {"due_date", nullptr}, {"overdue_days", -4}})})},
      {"no party or no amount: not listed",
       bill_block("", "<BILLREF>x</BILLREF>", "") + lines({"<BILLCL>1</BILLCL>", "<BILLOVERDUE>1</BILLOVERDUE>"}) +
           block + lines({"<BILLOVERDUE>1</BILLOVERDUE>"}) + bill_block("", "", "<BILLPARTY></BILLPARTY>") +
           lines({"<BILLCL>2</BILLCL>", "<BILLOVERDUE>x</BILLOVERDUE>"}),
       Json::array({Json{{"amount", 2.0}, {"party", ""}}})},
      {"amounts: Tally's (-) is a minus sign; Dr and Cr do not read; an infinity is written as 0",
       bill_block("<BILLDATE>1-Apr-2024 &#x26; later</BILLDATE>", "<BILLREF>A&amp;B/1</BILLREF>",
                  "<BILLPARTY>P</BILLPARTY>") +
           lines({"<BILLCL>500.00 Dr</BILLCL>", "<BILLOVERDUE>1</BILLOVERDUE>", "<BILLCL>(-)1,23,500.00</BILLCL>",
                  "<BILLOVERDUE>1</BILLOVERDUE>", "<BILLCL>1e999</BILLCL>", "<BILLOVERDUE>1</BILLOVERDUE>",
                  "<BILLCL>-4500.50</BILLCL>", "<BILLOVERDUE>1</BILLOVERDUE>"}),
       [] {
         Json bills = Json::array();
         // In order: 500.00 Dr does not read and is 0.0, the (-) figure is -123500, 1e999
         // overflows to an infinity and is written as 0, and the last is plain. No BILLDUE line is
         // present, so the expected bills have no due_date.
         for (const Json& amount : {Json(0.0), Json(-123500.0), Json(0), Json(-4500.5)}) {
           bills.push_back({{"amount", amount},
                            {"date", "1-Apr-2024 & later"},
                            {"overdue_days", 1},
                            {"party", "P"},
                            {"reference", "A&B/1"}});
         }
         return bills;
       }()},
      {"a tag with an attribute or text after its closing tag is no tag line",
       lines({"<BILLFIXED>", "<BILLPARTY type=\"x\">A</BILLPARTY>", "<BILLPARTY>B</BILLPARTY>x",
              "  <BILLPARTY> C </BILLPARTY>\r", "</BILLFIXED>", "<BILLCL>1</BILLCL><!-- -->", "<BILLCL>2</BILLCL>",
              "<BILLOVERDUE>1</BILLOVERDUE>"}),
       Json::array({Json{{"amount", 2.0}, {"overdue_days", 1}, {"party", "C"}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bills(c.answer)["bills"], c.bills) << c.name;
  // The infinity is the integer 0, not 0.0.
  EXPECT_EQ(core::write_json(parse_bills(cases[6].answer)["bills"][2]["amount"]), "0");

  const auto error_of_bills = [](std::string_view answer) { return error_of(&bills::parse_bills_xml, answer); };
  EXPECT_EQ(error_of_bills(" \n "), "Empty response from Tally");
  // The block, an amount and a due date are there, but no BILLOVERDUE line, so no bill is ever
  // listed.
  EXPECT_EQ(error_of_bills(block + lines({"<BILLCL>1</BILLCL>", "<BILLDUE>x</BILLDUE>"})),
            "No bills payable data found in Tally response");
  EXPECT_THAT(capture.out_lines(), testing::Contains("Extracted 1 bills from Bills Payable response"));
}

// Only Tally's report envelope with nothing inside is a list without bills;
// an error of Tally's, or bills none of which is whole, still fails.
TEST(Bills, AnEmptyReportListsNoBillsAndSumsToZero) {
  core::out::Capture capture;
  // White space inside and around the envelope, with either kind of line end, still counts as
  // nothing inside.
  for (const std::string answer : {"<ENVELOPE>\r\n</ENVELOPE>\r\n", " <ENVELOPE>\n\n  </ENVELOPE>\t"}) {
    const Json keys = parse_bills(answer);
    EXPECT_EQ(keys["bills"], Json::array());
    // The text is compared so that the total stays 0.0 and the parties stay an empty list when
    // there is nothing to sum.
    EXPECT_EQ(core::write_json(keys["summary"]), R"({"bills_count":0,"parties":[],"total_amount":0.0})");
  }
  EXPECT_THAT(capture.out_lines(), testing::Contains("Extracted 0 bills from Bills Payable response"));

  // An empty report must not be assumed merely because no bills were found. These texts hold an
  // error message, have no envelope, carry a bill without its overdue line, or open an envelope
  // that is never closed; taking one of them for an empty list would hide a failed export.
  const std::string not_reports[] = {
      "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>0</STATUS></HEADER><BODY><DATA><LINEERROR>Could not find "
      "Report 'Bills Payable'</LINEERROR></DATA></BODY></ENVELOPE>",
      lines({"<ENVELOPE>", "<LINEERROR>No company is open</LINEERROR>", "</ENVELOPE>"}),
      "Unknown Request, cannot be processed",
      lines({"<ENVELOPE>"}) + bill_block("", "", "<BILLPARTY>A</BILLPARTY>") +
          lines({"<BILLCL>1</BILLCL>", "</ENVELOPE>"}),
      lines({"<ENVELOPE>"}),
  };
  for (const auto& answer : not_reports) {
    EXPECT_EQ(error_of(&bills::parse_bills_xml, answer), "No bills payable data found in Tally response") << answer;
  }
}

TEST(Bills, SummaryTotalsEachParty) {
  core::out::Capture capture;
  std::string answer;
  // Parties are matched with regard to case, so "a" is separate from "A". A adds up to 100 + 50.5
  // - 20 = 130.5 over three bills. The 1e999 counts as 0 in the sums, yet its bill still counts,
  // giving a total of 140.5 over five bills.
  for (const auto& [party, amount] :
       {std::pair{"A", "100.0"}, {"B", "10.0"}, {"A", "50.5"}, {"A", "-20.0"}, {"a", "1e999"}}) {
    // The empty BILLOVERDUE line is needed: it gives no days, but without it the bill would not be
    // listed.
    answer += bill_block("", "", "<BILLPARTY>" + std::string(party) + "</BILLPARTY>") +
              lines({"<BILLCL>" + std::string(amount) + "</BILLCL>", "<BILLOVERDUE></BILLOVERDUE>"});
  }
  const Json summary = parse_bills(answer)["summary"];
  EXPECT_EQ(summary["total_amount"], 140.5);
  EXPECT_EQ(summary["bills_count"], 5);
  // The parties are compared without regard to order, so the test promises none to readers of the
  // summary.
  EXPECT_THAT(summary["parties"],
              testing::UnorderedElementsAre(Json{{"party", "A"}, {"amount", 130.5}, {"bill_count", 3}},
                                            Json{{"party", "B"}, {"amount", 10.0}, {"bill_count", 1}},
                                            Json{{"party", "a"}, {"amount", 0.0}, {"bill_count", 1}}));
}

}  // namespace
}  // namespace morvane::reports
