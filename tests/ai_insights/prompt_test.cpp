// The chief financial officer's prompt: its fixed pieces, the brief chosen by
// the section key, and the data and summary blocks.

#include "ai_insights/prompt.hpp"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace morvane::ai_insights {
namespace {

using core::Json;

const std::string kCashFlowPrompt =
    "Act as a Chief Financial Officer (CFO) analyzing financial data for a company named 'ACME'. Based on the Cash "
    "Flow data provided, prepare a concise and insightful analysis highlighting:\n\n"
    "* Cash flow patterns and liquidity position\n"
    "* Operating cash flow health\n"
    "* Investment and financing activities impact\n"
    "* Cash conversion efficiency\n"
    "* Potential cash flow risks or constraints\n"
    "* Recommendations for cash flow optimization\n\n"
    "Format your analysis as concise bullet points that are easy to read at a glance. Focus on delivering actionable "
    "insights rather than mere data description. Maintain a professional, boardroom-level tone throughout.";

const std::string kGeneralBrief =
    "Based on the financial data provided, prepare a concise and insightful analysis highlighting:\n\n"
    "* Key financial metrics and their implications\n"
    "* Noteworthy trends or patterns\n"
    "* Financial strengths and weaknesses\n"
    "* Potential risks or opportunities\n"
    "* Strategic recommendations for improvement\n\n";

InsightRequest cash_flow(std::optional<Json> data = std::nullopt, std::optional<std::string> summary = std::nullopt) {
  return {"cashFlow", "c1", "f1", "ACME", std::move(data), std::move(summary)};
}

TEST(InsightsPrompt, IntroductionBriefAndClosingAloneWithoutDataOrSummary) {
  EXPECT_EQ(build_insights_prompt(cash_flow()), kCashFlowPrompt);
}

TEST(InsightsPrompt, DataAsCompactJsonWithKeysAscendingThenTheSummaryUnchanged) {
  const struct {
    std::optional<Json> data;
    std::optional<std::string> summary;
    std::string tail;
  } cases[] = {
      {Json::parse(R"({"b":1,"a":[2]})"), "x",
       "\n\nHere is the data to analyze:\n```json\n{\"a\":[2],\"b\":1}\n```\n\nAdditional context about the data:\nx"},
      // A present but empty summary keeps its heading.
      {std::nullopt, "", "\n\nAdditional context about the data:\n"},
      // Any JSON value is written as it is, null included.
      {Json(nullptr), std::nullopt, "\n\nHere is the data to analyze:\n```json\nnull\n```"},
      {Json(42), std::nullopt, "\n\nHere is the data to analyze:\n```json\n42\n```"},
      {Json::parse(R"({"accounts":[{"amount":1.0,"name":"Cash \"A\"\n"}]})"), R"({"total":1})",
       "\n\nHere is the data to analyze:\n```json\n{\"accounts\":[{\"amount\":1.0,\"name\":\"Cash "
       "\\\"A\\\"\\n\"}]}\n```"
       "\n\nAdditional context about the data:\n{\"total\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(build_insights_prompt(cash_flow(c.data, c.summary)), kCashFlowPrompt + c.tail);
  }
}

TEST(InsightsPrompt, CompanyNameStandsUnchangedBetweenTheApostrophes) {
  for (const std::string name : {"O'Brien", "", "  Süd & Co <x>  "}) {
    InsightRequest request = cash_flow();
    request.company_name = name;
    const std::string prompt = build_insights_prompt(request);
    const std::string expected =
        "Act as a Chief Financial Officer (CFO) analyzing financial data for a company named '" + name +
        "'. Based on the Cash";
    EXPECT_EQ(prompt.substr(0, expected.size()), expected);
  }
}

TEST(InsightsPrompt, OnlyAnExactSectionKeyHasItsOwnBrief) {
  for (const std::string key : {"Cash Flow", "cashflow", "CashFlow", " cashFlow", "cashFlow ", "", "anything"}) {
    SCOPED_TRACE(key);
    const std::string prompt = build_insights_prompt({key, "c", "f", "ACME", std::nullopt, std::nullopt});
    const auto brief = prompt.find("Based on the ");
    ASSERT_NE(brief, std::string::npos);
    EXPECT_EQ(prompt.substr(brief, kGeneralBrief.size()), kGeneralBrief);
  }
}

TEST(InsightsPrompt, EverySectionKeyHasItsSubject) {
  const std::pair<std::string_view, std::string_view> subjects[] = {
      {"trialBalance", "Trial Balance"},
      {"profitAndLoss", "Profit and Loss statement"},
      {"balanceSheet", "Balance Sheet"},
      {"cashFlow", "Cash Flow"},
      {"ratioAnalysis", "Financial Ratio Analysis"},
      {"billsPayable", "Bills Payable"},
      {"billsReceivable", "Bills Receivable"},
      {"overduePayables", "Overdue Payables"},
      {"overdueReceivables", "Overdue Receivables"},
      {"salesRegister", "Sales Register"},
      {"purchaseRegister", "Purchase Register"},
  };
  for (const auto& [key, subject] : subjects) {
    SCOPED_TRACE(key);
    const std::string prompt = build_insights_prompt({std::string(key), "c", "f", "ACME", std::nullopt, std::nullopt});
    EXPECT_NE(prompt.find("'. Based on the " + std::string(subject) + " data provided, prepare"), std::string::npos);
    // Six or seven points, the last one without a line feed after it.
    EXPECT_GE(brief_for(key).points.size(), 6u);
    EXPECT_NE(prompt.find(std::string(brief_for(key).points.back()) + "\n\nFormat your analysis"), std::string::npos);
  }
}

}  // namespace
}  // namespace morvane::ai_insights
