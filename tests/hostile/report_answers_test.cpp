// Hostile report answers, called through the command table as the pages call
// the extractions: lines made of thousands of tags or commas read to the
// values a plain answer gives, and a line longer than the cap is refused with
// an error that names the cap, for every report. How the time grows with such
// lines is report_lines_bench's figure; the cases here stay small.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_call.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "hostile/memory_growth.hpp"
#include "tally/scripted_tally.hpp"

namespace morvane {
namespace {

using core::Json;

// What one call with an answer of a few hundred kilobytes may add to the
// resident memory: room for the answer, a few copies of its longest line and
// the sanitizers' bookkeeping, far below what a copy per tag would take.
constexpr std::size_t kCallMemoryBound = 64u << 20;

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

struct Extraction {
  std::string command;
  std::string label;
  Json request;
};

const std::vector<Extraction>& extractions() {
  const Json request{{"client_id", "c1"}, {"firm_id", "f1"}, {"company_name", "Acme"}};
  const auto with = [&](const char* key, const char* value) {
    Json named = request;
    named[key] = value;
    return named;
  };
  static const std::vector<Extraction> list{
      {"extract_tally_statistics", "statistics", request},
      {"extract_trial_balance", "Trial Balance", request},
      {"extract_profit_loss", "Profit & Loss", request},
      {"extract_balance_sheet", "Balance Sheet", request},
      {"extract_report_data", "Cash Flow", with("report_type", "Cash Flow")},
      {"extract_bills", "Bills Payable", with("bill_type", "Bills Payable")},
      {"extract_ratio_analysis", "Ratio Analysis", request},
  };
  return list;
}

const Extraction& extraction(std::string_view command) {
  for (const auto& each : extractions()) {
    if (each.command == command) return each;
  }
  throw std::logic_error("no such extraction");
}

class HostileReportAnswers : public ::testing::Test {
 protected:
  // Tally answers the probe, then the report request with `report`.
  Json extract(const Extraction& extraction, std::string report) {
    tally_ = std::make_unique<test::ScriptedTally>(std::vector<standins::PeerResponse>{
        test::answer("<RESPONSE>Running</RESPONSE>"), test::answer(std::move(report))});
    environment_.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_->port()));
    const auto outcome = environment_.call(extraction.command, Json{{"request", extraction.request}});
    EXPECT_TRUE(outcome.resolved) << outcome.text;
    return outcome.resolved ? Json::parse(outcome.text) : Json();
  }

  core::out::Capture capture_;
  test::CommandEnvironment environment_;
  std::unique_ptr<test::ScriptedTally> tally_;
};

TEST_F(HostileReportAnswers, LinesOfThousandsOfTagsOrCommasReadAsPlainOnes) {
  constexpr std::size_t kRepeats = 20'000;
  const std::string tags = repeated("<STATNAME></STATNAME>", kRepeats);
  const std::string commas = repeated(",", kRepeats * 10);
  const struct {
    std::string command;
    std::string answer;
    Json::json_pointer value;
    Json expected;
  } cases[] = {
      {"extract_tally_statistics",
       "<ENVELOPE>\n<STATNAME>" + tags +
           "Payment</STATNAME>\n<STATVALUE>\n<STATDIRECT>1,234</STATDIRECT>\n"
           "<STATCANCELLED>(2cancelled)</STATCANCELLED>\n</STATVALUE>\n</ENVELOPE>",
       Json::json_pointer("/voucher_types"), Json{{"Payment", {{"STATCANCELLED", 2}, {"STATDIRECT", 1234}}}}},
      {"extract_trial_balance",
       "<ENVELOPE>\n<DSPACCNAME>\n<DSPDISPNAME>" + repeated("<DSPDISPNAME></DSPDISPNAME>", kRepeats) +
           "Cash</DSPDISPNAME>\n</DSPACCNAME>\n<DSPACCINFO>\n<DSPCLDRAMT>\n<DSPCLDRAMTA>-100.00</DSPCLDRAMTA>\n"
           "</DSPCLDRAMT>\n</DSPACCINFO>\n</ENVELOPE>",
       Json::json_pointer("/accounts/0/account_name"), "Cash"},
      {"extract_profit_loss",
       "<ENVELOPE>\n<DSPACCNAME>\n<DSPDISPNAME>Sales Accounts</DSPDISPNAME>\n</DSPACCNAME>\n<BSAMT>\n<BSMAINAMT>1" +
           commas + "234.50 Cr</BSMAINAMT>\n</BSAMT>\n</ENVELOPE>",
       Json::json_pointer("/summary/total_income"), 1234.5},
      {"extract_ratio_analysis",
       "<ENVELOPE>\n<RATIONAME>" + repeated("<RATIONAME></RATIONAME>", kRepeats) +
           "Current Ratio</RATIONAME>\n<RATIOVALUE>2" + commas + ".35 : 1</RATIOVALUE>\n</ENVELOPE>",
       Json::json_pointer("/ratios/all/0/numeric_value"), 2.35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const test::MemoryGrowth growth;
    const Json response = extract(extraction(c.command), c.answer);
    EXPECT_EQ(response["success"], true) << response.dump();
    EXPECT_EQ(response["data"][c.value], c.expected);
    EXPECT_LT(growth.peak(), kCallMemoryBound);
  }
}

TEST_F(HostileReportAnswers, ALineOverTheCapIsRefusedByEveryReport) {
  constexpr std::size_t kCap = 64;
  environment_.set("MORVANE_REPORT_LINE_MAX_BYTES", std::to_string(kCap));
  const std::string refusal =
      "Line 3 of Tally's answer is longer than 64 bytes, the most a report line may have "
      "(MORVANE_REPORT_LINE_MAX_BYTES)";
  // A huge line: the cap, not its size, decides.
  const std::string answer = "<ENVELOPE>\n<STATNAME>Payment</STATNAME>\n" + std::string(1 << 20, 'x') + "\n</ENVELOPE>";
  for (const auto& each : extractions()) {
    SCOPED_TRACE(each.command);
    const test::MemoryGrowth growth;
    EXPECT_EQ(extract(each, answer), (Json{{"success", false},
                                           {"message", "Failed to process " + each.label + ": " + refusal},
                                           {"data", nullptr},
                                           {"error", refusal}}));
    EXPECT_LT(growth.peak(), kCallMemoryBound);
  }
  EXPECT_FALSE(std::filesystem::exists(environment_.database_file()));

  // A line of exactly the cap is read.
  const std::string entry = "<STATNAME>" + std::string(kCap - 21, 'P') + "</STATNAME>";
  ASSERT_EQ(entry.size(), kCap);
  const Json read = extract(extraction("extract_tally_statistics"),
                            entry + "\n<STATVALUE>\n<STATDIRECT>3</STATDIRECT>\n</STATVALUE>\n");
  EXPECT_EQ(read["success"], true) << read.dump();
  EXPECT_EQ(read["data"]["voucher_types"][std::string(kCap - 21, 'P')]["STATDIRECT"], 3);
}

TEST_F(HostileReportAnswers, ACapThatIsNoWholeNumberOfBytesFailsTheExtraction) {
  const std::string error = "MORVANE_REPORT_LINE_MAX_BYTES must be a whole number of bytes, 1 or more";
  for (const char* value : {"0", "-1", "12x", " 12", "1e6", "99999999999999999999999"}) {
    SCOPED_TRACE(value);
    environment_.set("MORVANE_REPORT_LINE_MAX_BYTES", value);
    const Json response =
        extract(extraction("extract_tally_statistics"),
                "<STATNAME>Payment</STATNAME>\n<STATVALUE>\n<STATDIRECT>3</STATDIRECT>\n</STATVALUE>\n");
    EXPECT_EQ(response["success"], false);
    EXPECT_EQ(response["error"], error);
  }
}

}  // namespace
}  // namespace morvane
