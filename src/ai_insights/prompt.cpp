/*
 * Builds the prompt text for a commentary on one report section. A brief is picked by section key
 * from a constant table, then joined with fixed sentences, the company name and, when present, the
 * data and the summary. The fixed pieces carry their own quotes, blank lines and code fences, so
 * they fit together only in the order in which the builder appends them. The tables are constant
 * and the builder writes to its own string, so calls share no changing state.
 */
#include "ai_insights/prompt.hpp"

#include <algorithm>
#include <array>

namespace morvane::ai_insights {
namespace {

// In this list and those below, each entry becomes one bullet, word for word and in the order
// written here. The entries carry no bullet mark or line break of their own, because the builder
// adds both.
constexpr std::string_view kCashFlow[] = {
    "Cash flow patterns and liquidity position",  "Operating cash flow health",
    "Investment and financing activities impact", "Cash conversion efficiency",
    "Potential cash flow risks or constraints",   "Recommendations for cash flow optimization"};
constexpr std::string_view kTrialBalance[] = {"Key observations about the company's financial position",
                                              "Balance analysis and what it reveals about the business",
                                              "Notable asset and liability insights",
                                              "Any financial strengths or weaknesses indicated by the balance",
                                              "Potential financial risks or opportunities",
                                              "Actionable recommendations for improvement based on this data"};
constexpr std::string_view kBillsPayable[] = {"Overall payables position and aging analysis",
                                              "Payment pattern and compliance",
                                              "Supplier concentration risks",
                                              "Cash flow implications of current payables",
                                              "Recommendations for payables optimization",
                                              "Potential negotiation opportunities with suppliers"};
// Seven points where the cash flow list has six: Brief holds a span, so a list can grow or shrink
// without a change elsewhere.
constexpr std::string_view kBalanceSheet[] = {"Overall financial position and stability",
                                              "Asset composition, quality, and utilization",
                                              "Liability structure and debt management",
                                              "Equity position and capital structure",
                                              "Working capital analysis and liquidity",
                                              "Year-over-year changes and their significance",
                                              "Strategic recommendations to strengthen the balance sheet"};
constexpr std::string_view kProfitAndLoss[] = {
    "Revenue performance and key trends",           "Cost structure analysis and efficiency",
    "Profitability metrics and their implications", "Comparison to industry benchmarks where possible",
    "Areas of financial concern or opportunity",    "Strategic recommendations to improve profitability"};
constexpr std::string_view kRatioAnalysis[] = {"Liquidity position (current ratio, quick ratio)",
                                               "Profitability metrics (profit margins, ROI, ROA)",
                                               "Efficiency indicators (asset turnover, inventory turnover)",
                                               "Leverage ratios (debt-to-equity, interest coverage)",
                                               "Comparison to industry benchmarks",
                                               "Key strengths and weaknesses revealed by the ratios",
                                               "Strategic recommendations based on ratio insights"};
constexpr std::string_view kSalesRegister[] = {
    "Sales trends and patterns", "Product/service mix analysis", "Customer segment performance",
    "Seasonality observations",  "Revenue concentration risks",  "Growth opportunities and recommendations"};
constexpr std::string_view kBillsReceivable[] = {"Overall receivables position and aging analysis",
                                                 "Collection efficiency and customer payment behavior",
                                                 "Customer concentration risks",
                                                 "Cash flow implications of current receivables",
                                                 "Recommendations for receivables optimization",
                                                 "Potential strategies to improve collection"};
constexpr std::string_view kOverduePayables[] = {"Severity and extent of overdue payables",
                                                 "Aging breakdown and critical thresholds",
                                                 "Supplier relationship impact assessment",
                                                 "Root causes of payment delays",
                                                 "Cash flow and liquidity implications",
                                                 "Prioritization strategy for addressing overdue amounts",
                                                 "Recommendations for improving payables management"};
constexpr std::string_view kPurchaseRegister[] = {
    "Purchasing trends and patterns",       "Supplier performance and concentration",
    "Inventory management efficiency",      "Cost control effectiveness",
    "Potential cost savings opportunities", "Strategic procurement recommendations"};
constexpr std::string_view kOverdueReceivables[] = {
    "Severity and extent of overdue receivables",
    "Aging analysis and collection risk assessment",
    "Customer-specific payment patterns and issues",
    "Impact on working capital and cash flow",
    "Bad debt risk evaluation and provisioning needs",
    "Collection strategies for different aging buckets",
    "Recommendations for improving credit management and collection processes"};
// These points name no particular section, since the list serves requests whose key matches none
// of the rows below.
constexpr std::string_view kGeneral[] = {"Key financial metrics and their implications",
                                         "Noteworthy trends or patterns", "Financial strengths and weaknesses",
                                         "Potential risks or opportunities",
                                         "Strategic recommendations for improvement"};

// The rows hold views and spans into the arrays above, which have static storage, so no text is
// copied and the rows stay valid. The first value is compared with the request's report_type; the
// second lands in the middle of a sentence, after "Based on the ". A new section needs a row here
// as well as its list, because the search looks at nothing else.
constexpr std::array kBriefs{
    Brief{"cashFlow", "Cash Flow", kCashFlow},
    Brief{"trialBalance", "Trial Balance", kTrialBalance},
    Brief{"billsPayable", "Bills Payable", kBillsPayable},
    Brief{"balanceSheet", "Balance Sheet", kBalanceSheet},
    Brief{"profitAndLoss", "Profit and Loss statement", kProfitAndLoss},
    Brief{"ratioAnalysis", "Financial Ratio Analysis", kRatioAnalysis},
    Brief{"salesRegister", "Sales Register", kSalesRegister},
    Brief{"billsReceivable", "Bills Receivable", kBillsReceivable},
    Brief{"overduePayables", "Overdue Payables", kOverduePayables},
    Brief{"purchaseRegister", "Purchase Register", kPurchaseRegister},
    Brief{"overdueReceivables", "Overdue Receivables", kOverdueReceivables},
};
// Kept out of kBriefs, so it is chosen because the search failed and not because its empty key
// matched. An empty report_type ends up here too, as no row has an empty key. The subject gives
// "Based on the financial data provided".
constexpr Brief kGeneralBrief{"", "financial", kGeneral};

// Ends with an opening quote that the builder closes right after the name: for X the text reads
// "for a company named 'X'. ".
constexpr std::string_view kIntroduction =
    "Act as a Chief Financial Officer (CFO) analyzing financial data for a company named '";
// The leading blank line is needed because the last bullet ends without a line break.
constexpr std::string_view kClosing =
    "\n\nFormat your analysis as concise bullet points that are easy to read at a glance. Focus on delivering "
    "actionable insights rather than mere data description. Maintain a professional, boardroom-level tone "
    "throughout.";
// Opens a code fence that kDataEnd closes. The two belong together: without the end, a summary
// placed after the data would read as part of the JSON block.
constexpr std::string_view kDataHeading = "\n\nHere is the data to analyze:\n```json\n";
constexpr std::string_view kDataEnd = "\n```";
constexpr std::string_view kSummaryHeading = "\n\nAdditional context about the data:\n";

}  // namespace

const Brief& brief_for(std::string_view report_type) {
  // The search compares case: "cashFlow" finds the first row, while "cashflow" runs to the end and
  // gets the general brief.
  const auto found = std::ranges::find(kBriefs, report_type, &Brief::report_type);
  // Both branches name constants of the same type, so the result refers to one of them and stays
  // valid for the caller. A temporary in either branch would leave a dangling reference.
  return found == kBriefs.end() ? kGeneralBrief : *found;
}

// For trialBalance with data but no summary, the text runs: introduction with the company name,
// "Based on the Trial Balance data provided", six bullets, the closing instructions, the fenced
// JSON.
std::string build_insights_prompt(const InsightRequest& request) {
  std::string prompt(kIntroduction);
  prompt += request.company_name;
  prompt += "'. ";

  const Brief& brief = brief_for(request.report_type);
  prompt += "Based on the ";
  prompt += brief.subject;
  prompt += " data provided, prepare a concise and insightful analysis highlighting:\n\n";
  bool first = true;
  for (const std::string_view point : brief.points) {
    // The break goes before each point except the first, so the list has none at its end, where
    // kClosing brings its own.
    if (!first) prompt += '\n';
    first = false;
    prompt += "* ";
    prompt += point;
  }
  prompt += kClosing;

  // Tests presence, not content: a JSON null held here is still written into the fence as null.
  if (request.data) {
    prompt += kDataHeading;
    core::append_json(prompt, *request.data);
    prompt += kDataEnd;
  }
  // Presence alone decides here as well, so a summary that is present but empty leaves the heading
  // with nothing under it.
  if (request.summary) {
    prompt += kSummaryHeading;
    prompt += *request.summary;
  }
  return prompt;
}

}  // namespace morvane::ai_insights
