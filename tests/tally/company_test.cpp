/*
 * Runs get_company_info against a scripted peer and checks the name it returns, the error it
 * raises and the request text it sends. Answers are built by line(), which closes each record with
 * kEnd. The fixture's check() runs the call to its end and folds a core::Error into a string, so
 * one table can hold both outcomes. Each test scripts its own ScriptedTally first, calls check(),
 * and only then reads what the peer received.
 */
#include "tally/company.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "tally/scripted_tally.hpp"

namespace morvane::tally {
namespace {

using morvane::test::answer;
using morvane::test::ScriptedTally;
using ::testing::HasSubstr;

const std::string kEnd = ",\"\xE2\x80\xA0\",\r\n";

// Values go in as they are, so a name with quotes must be passed with them already doubled, as in
// the "Say \"\"Hi\"\" Ltd" case.
std::string line(const std::string& guid, const std::string& name) {
  return "\"" + guid + "\",\"" + name + "\",\"20240401\",\"20250331\"" + kEnd;
}

// Length in characters, as Tally reads the request.
std::size_t characters(const std::string& text) { return core::utf8_to_utf16le(text).size() / 2; }

class CompanyCheck : public ::testing::Test {
 protected:
  // The found name, or the error text.
  std::string check(const ScriptedTally& tally, const std::string& requested) {
    try {
      return runtime.run(get_company_info(requested, tally.address(), timing));
    } catch (const core::Error& error) {
      // The prefix keeps a failure from passing as a company name. Other exception types are not
      // caught and fail the test.
      return "error: " + std::string(error.what());
    }
  }

  core::Timing timing = morvane::test::short_timing();
  core::Runtime runtime{2};
};

TEST_F(CompanyCheck, AnswersAndMismatches) {
  struct Case {
    const char* label;
    std::string requested;
    std::string answer;
    std::string expected;
  };
  // An empty requested name accepts whatever company answers. A record whose end mark lacks the
  // trailing comma gives the same error as an empty answer, while a complete end mark after too
  // few values is a format error.
  const Case cases[] = {
      {"active company", "", line("g-1", "Morvane Demo Traders"), "Morvane Demo Traders"},
      {"case and outer blanks ignored, Tally's spelling kept", "  morvane DEMO traders ",
       line("g-1", "Morvane Demo Traders"), "Morvane Demo Traders"},
      {"an inner blank differs", "Morvane  Demo Traders", line("g-1", "Morvane Demo Traders"),
       "error: Company name mismatch: Selected 'Morvane  Demo Traders' but found 'Morvane Demo Traders' in Tally"},
      {"several companies: the first line", "", line("g-1", "First Co") + line("g-2", "Second Co"), "First Co"},
      {"named company not open", "Acme", "", "error: Specified company \"Acme\" is closed in Tally"},
      {"no company open", "", "", "error: No company open in Tally"},
      {"end mark without its comma", "Acme", "\"g\",\"Acme\",\"\xE2\x80\xA0\"\r\n",
       "error: Specified company \"Acme\" is closed in Tally"},
      {"only one value", "", "\"g-1\"" + kEnd, "error: Invalid company info format from Tally"},
      {"escaped quotes restored", "", line("g-1", "Say \"\"Hi\"\" Ltd"), "Say \"Hi\" Ltd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedTally tally({answer(c.answer)});
    EXPECT_EQ(check(tally, c.requested), c.expected);
  }
}

TEST_F(CompanyCheck, RequestsFilterByNameOrActiveCompany) {
  ScriptedTally tally({answer(line("g", "A & B <Traders>"))});
  EXPECT_EQ(check(tally, "A & B <Traders>"), "A & B <Traders>");
  // The single scripted answer serves this second call too.
  EXPECT_EQ(check(tally, ""), "A & B <Traders>");
  const auto texts = tally.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[0],
              HasSubstr("<FILTER>FilterSpecificCompany</FILTER></COLLECTION><SYSTEM TYPE=\"Formulae\" "
                        "NAME=\"FilterSpecificCompany\">$$IsEqual:$Name:\"A &amp; B &lt;Traders&gt;\"</SYSTEM>"
                        "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>"));
  EXPECT_EQ(characters(texts[1]), 1289u);
  EXPECT_TRUE(
      texts[1].ends_with("<FILTER>FilterActiveCompany</FILTER></COLLECTION><SYSTEM TYPE=\"Formulae\" "
                         "NAME=\"FilterActiveCompany\">$$IsCurCompany:$MasterID</SYSTEM>"
                         "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>"));
  // The 1289 characters less these 1112 leave 177, exactly the tail matched above, so the two
  // counts pin the length of the text before the filter.
  EXPECT_EQ(characters(texts[1].substr(0, texts[1].find("<FILTER>"))), 1112u);
}

TEST_F(CompanyCheck, ANameWithADoubleQuoteIsRefusedBeforeAnythingIsSent) {
  ScriptedTally tally({answer(line("g", "x"))});
  // The name stands between double quotes in the filter formula, so a quote inside it would end
  // the string early and leave the rest to be read as formula.
  EXPECT_THAT(check(tally, "Acme\") or $$IsCurCompany:$MasterID or (\""), HasSubstr("contains a double quote"));
  EXPECT_TRUE(tally.requests().empty());
}

TEST_F(CompanyCheck, TransportFailuresArePrefixed) {
  standins::PeerResponse refuse;
  refuse.close_without_answer = true;
  ScriptedTally tally({refuse});
  // Only the start is compared: the outer prefix, then the transport's own message.
  EXPECT_THAT(check(tally, "Acme"),
              ::testing::StartsWith("error: Failed to get company info: Failed to send request to Tally"));
}

}  // namespace
}  // namespace morvane::tally
