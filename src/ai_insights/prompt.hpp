#pragma once
// The chief financial officer's prompt for one report section.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace morvane::ai_insights {

// One commentary request, as the dashboard sends it.
struct InsightRequest {
  std::string report_type;  // the section key (trialBalance, cashFlow, ...); any text
  std::string client_id;
  std::string firm_id;
  std::string company_name;
  std::optional<core::Json> data;      // the section's report data, any JSON value
  std::optional<std::string> summary;  // a free-text summary of it
};

// What the prompt asks about one section: its subject and focus points.
struct Brief {
  std::string_view report_type;
  std::string_view subject;
  std::span<const std::string_view> points;
};

// The brief of `report_type` (exact match), else the general one.
const Brief& brief_for(std::string_view report_type);

// Introduction, brief, closing instructions, then the data (compact JSON) and
// the summary when present. Nothing is shortened.
std::string build_insights_prompt(const InsightRequest& request);

}  // namespace morvane::ai_insights
