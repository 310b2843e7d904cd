#pragma once
// The two commands of the AI commentary: generate one for a report section
// and keep the newest, or read the kept one back.

#include <optional>
#include <span>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "seam/command.hpp"
#include "seam/result.hpp"
#include "seam/services.hpp"

namespace morvane::ai_insights {

// The answer of both commands.
struct InsightsResponse {
  bool success = false;
  std::string message;
  std::optional<std::string> insights;
  std::optional<std::string> error;

  static constexpr auto shape() {
    return seam::result_shape("InsightsResponse", seam::field("success", &InsightsResponse::success),
                              seam::field("message", &InsightsResponse::message),
                              seam::field("insights", &InsightsResponse::insights),
                              seam::field("error", &InsightsResponse::error));
  }
  core::RecordFields fields() const { return seam::result_fields(*this); }
};

// `data` is the section's report data (any JSON value), `summary` a summary
// of it as JSON text. Never fails: an AI failure is reported inside the
// answer, and a commentary that could not be kept still answers (the failure
// is only printed).
core::Task<InsightsResponse> generate_financial_insights(const seam::Services& services, std::string report_type,
                                                         std::string client_id, std::string firm_id,
                                                         std::string company_name, std::optional<core::Json> data,
                                                         std::optional<std::string> summary);

// Throws core::Error when the local database fails.
core::Task<InsightsResponse> get_saved_insights(const seam::Services& services, std::string client_id,
                                                std::string firm_id, std::string report_type, std::string company_name);

// generate_financial_insights and get_saved_insights.
std::span<const seam::Command> commands();

}  // namespace morvane::ai_insights
