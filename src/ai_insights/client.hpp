#pragma once
// The AI messages service: the one client of a run, the request it is sent
// and the answer's text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_insights/prompt.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "seam/services.hpp"

namespace morvane::ai_insights {

// The service's public address and the model asked, unless the settings
// MORVANE_AI_URL and MORVANE_AI_MODEL name others (a hosted model is retired
// in time; moving on needs no new build).
inline constexpr std::string_view kDefaultAiUrl = "https://api.anthropic.com";
inline constexpr std::string_view kDefaultAiModel = "claude-3-opus-20240229";
// No key is built in: without CLAUDE_API_KEY the key is empty and the service
// refuses it.
inline constexpr std::string_view kDefaultAiKey = "";
// The most an answer may hold; a commentary of 4000 tokens is far below it.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{4} << 20;

struct AiClient {
  std::string api_key;   // never printed, logged or stored
  std::string endpoint;  // the messages endpoint: the service's address and /v1/messages
  std::string model;
  core::Duration timeout;  // from sending until the whole answer is read
};

// Reads the key, the address and the model from the settings, once.
AiClient init_ai_client(const core::Settings& settings, const core::Timing& timing);

// The run's client, made by its first caller; later callers share it.
std::shared_ptr<const AiClient> shared_ai_client(const seam::Services& services);

// Whether a header may carry `value`: no byte 0-8, 10-31 or 127.
bool is_valid_header_value(std::string_view value);

// Authorization, x-api-key, content-type and anthropic-version, in that
// order. Throws core::Error("failed to parse header value") for a key that
// breaks the header value rule.
core::http::Headers build_ai_headers(const AiClient& client);

// Throws core::Error unless the endpoint is HTTPS, or plain HTTP to a loopback
// address: the key must not cross the network in clear.
void check_ai_address(std::string_view endpoint);

struct AiContentBlock {
  std::string type;
  std::string text;
};

struct AiMessage {
  std::string role;
  std::vector<AiContentBlock> content;
};

struct AiRequest {
  std::string model;
  std::uint32_t max_tokens = 0;
  float temperature = 0;
  std::vector<AiMessage> messages;
  std::optional<std::string> system;
};

// The request for one prompt: one user message with one text block, and the
// chief financial officer's system text.
AiRequest make_ai_request(std::string model, std::string prompt);

// Compact JSON with the fields in declaration order; a `system` without a
// value is left out; the temperature has the shortest digits of its 32-bit
// value.
std::string write_ai_request(const AiRequest& request);

// The answer's text: the `text` of the first content block of a 2xx answer.
// Any other answer throws, its what() being the text that follows "Failed to
// generate insights: ".
std::string read_ai_answer(const core::http::Response& response);

// Sends the request for `request` and gives the answer's text: the `text` of
// the first content block. Any failure throws, its what() being the text that
// follows "Failed to generate insights: ".
core::Task<std::string> request_ai_insights(const AiClient& client, const InsightRequest& request);

}  // namespace morvane::ai_insights
