#pragma once
// Tally's ratio analysis: each ratio with the number read from its value,
// sorted into categories by the words of its name.

#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "reports/pipeline.hpp"
#include "reports/records.hpp"
#include "reports/requests.hpp"
#include "seam/services.hpp"

namespace morvane::reports::ratio_analysis {

extern const store::ReportTable kTable;
extern const Report kReport;

std::string build_request(std::string_view company_name);

// The number a value shows: without its ",", "Dr", "Cr" and "%", the part
// before a ":" when it has one, read as a figure (Tally's "(-)" a minus sign,
// a unit word after it dropped); 0 when that does not read as a number.
double numeric_value(std::string_view value);

// "Liquidity Ratios", "Solvency Ratios", "Profitability Ratios",
// "Efficiency Ratios" or "Other Ratios", by the first group of words that
// occurs in the lower-cased name.
std::string_view category_of(std::string_view name);

// The report's key "ratios": "all" the ratios in the answer's order, and the
// ratios of each category that has any under the category's name; throws
// core::Error on an empty answer or one without a named value.
ReportKeys parse_ratio_analysis_xml(std::string_view answer);

core::Task<ReportResponse> extract_ratio_analysis(const seam::Services& services, RatioAnalysisRequest request);

}  // namespace morvane::reports::ratio_analysis
