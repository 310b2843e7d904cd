/*
 * Builds one prompt into a JSON request for an AI messages service, posts it and takes the
 * commentary text out of the reply. The settings are turned into a client once per run and kept in
 * a mutex-guarded cell that later callers share. For each request the headers and the address are
 * checked first, then the body is written, logged and sent, and the reply is read last. Failures
 * along the way leave as exceptions, so a caller gets either text or an error.
 */
#include "ai_insights/client.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/out.hpp"
#include "core/text.hpp"

namespace morvane::ai_insights {
namespace {

constexpr std::uint32_t kMaxTokens = 4000;
constexpr float kTemperature = 0.7f;
constexpr std::string_view kSystemText =
    "You are a Chief Financial Officer (CFO) specialized in analyzing financial data and providing actionable "
    "insights.";
constexpr std::string_view kMessagesPath = "/v1/messages";

// The run's client, made at most once.
struct AiClientCell {
  // Guards `client` from the check for null to its creation.
  std::mutex mutex;
  std::shared_ptr<const AiClient> client;
};

// An empty setting counts as missing here, so the caller's default applies; the API key is read
// without this helper because an empty key counts as set.
std::optional<std::string> given(const core::Settings& settings, std::string_view name) {
  std::optional<std::string> value = settings.get(name);
  return value && !value->empty() ? value : std::nullopt;
}

bool is_loopback(std::string_view host) {
  boost::system::error_code not_an_address;
  const auto address = boost::asio::ip::make_address(host, not_an_address);
  return !not_an_address && address.is_loopback();
}

std::string write_content_block(const AiContentBlock& block) {
  return core::write_record({{"type", block.type}, {"text", block.text}});
}

std::string write_message(const AiMessage& message) {
  std::string blocks;
  core::ArrayWriter list(blocks);
  for (const auto& block : message.content) list.next() += write_content_block(block);
  // The writer works on `blocks` by reference, so the array must be closed before the string is
  // moved out below.
  list.close();
  const std::optional<core::JsonText> content{core::JsonText(std::move(blocks))};
  return core::write_record({{"role", message.role}, {"content", content}});
}

// The first content block's text, when the answer has one.
std::optional<std::string> first_block_text(const core::Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto content = answer.find("content");
  // The emptiness check must come before front(), which is undefined on an empty array.
  if (content == answer.end() || !content->is_array() || content->empty()) return std::nullopt;
  const core::Json& first = content->front();
  if (!first.is_object()) return std::nullopt;
  const auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

}  // namespace

AiClient init_ai_client(const core::Settings& settings, const core::Timing& timing) {
  AiClient client;
  // Present counts as set, even empty; a value that is no valid UTF-8 does not.
  const std::optional<std::string> key = settings.get("CLAUDE_API_KEY");
  client.api_key = key && core::sanitize_utf8(*key) == *key ? *key : std::string(kDefaultAiKey);
  std::string address = given(settings, "MORVANE_AI_URL").value_or(std::string(kDefaultAiUrl));
  while (!address.empty() && address.back() == '/') address.pop_back();
  // The address has lost its trailing slashes, so exactly one slash joins it to the path. An
  // address of slashes alone leaves just the path, which check_ai_address refuses for want of a
  // scheme.
  client.endpoint = address + std::string(kMessagesPath);
  client.model = given(settings, "MORVANE_AI_MODEL").value_or(std::string(kDefaultAiModel));
  client.timeout = timing.ai_request_timeout;
  return client;
}

std::shared_ptr<const AiClient> shared_ai_client(const seam::Services& services) {
  auto& cell = services.run_values->get<AiClientCell>();
  // Held while the client is made, so two first callers at once cannot each make one. If making it
  // throws, the cell stays empty and the next caller tries again.
  std::lock_guard lock(cell.mutex);
  if (!cell.client) cell.client = std::make_shared<const AiClient>(init_ai_client(services.settings, services.timing));
  return cell.client;
}

bool is_valid_header_value(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes 128 to 255 would be negative and fail the test for control
    // bytes; as unsigned they pass.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127) return false;
  }
  return true;
}

core::http::Headers build_ai_headers(const AiClient& client) {
  std::string bearer = "Bearer " + client.api_key;
  if (!is_valid_header_value(bearer) || !is_valid_header_value(client.api_key)) {
    throw core::Error("failed to parse header value");
  }
  return {{"Authorization", std::move(bearer)},
          {"x-api-key", client.api_key},
          {"content-type", "application/json"},
          {"anthropic-version", "2023-06-01"}};
}

void check_ai_address(std::string_view endpoint) {
  const auto url = boost::urls::parse_uri(endpoint);
  // An endpoint that does not parse matches neither return and ends in the throw below.
  if (url && url->scheme_id() == boost::urls::scheme::https) return;
  if (url && url->scheme_id() == boost::urls::scheme::http && is_loopback(url->host_address())) return;
  // The address may carry a user name and password, so it is not repeated.
  throw core::Error(
      "The AI service's address (MORVANE_AI_URL) must be an https:// address; plain http:// is accepted only for a "
      "loopback address such as 127.0.0.1");
}

AiRequest make_ai_request(std::string model, std::string prompt) {
  std::vector<AiMessage> messages;
  // The inner "text" is the block's type and the prompt is its text.
  messages.push_back({"user", {{"text", std::move(prompt)}}});
  return {.model = std::move(model),
          .max_tokens = kMaxTokens,
          .temperature = kTemperature,
          .messages = std::move(messages),
          .system = std::string(kSystemText)};
}

std::string write_ai_request(const AiRequest& request) {
  std::string temperature;
  // Written as a 32-bit value, 0.7f gives 0.7; widened to double first it would give
  // 0.699999988079071.
  core::append_json_float32(temperature, request.temperature);
  std::string messages;
  core::ArrayWriter list(messages);
  for (const auto& message : request.messages) list.next() += write_message(message);
  list.close();

  const std::optional<core::JsonText> written_temperature{core::JsonText(std::move(temperature))};
  const std::optional<core::JsonText> written_messages{core::JsonText(std::move(messages))};
  core::RecordFields fields{{"model", request.model},
                            {"max_tokens", request.max_tokens},
                            {"temperature", written_temperature},
                            {"messages", written_messages}};
  // Added last, to keep the declaration order.
  if (request.system) fields.emplace_back("system", *request.system);
  return core::write_record(fields);
}

std::string read_ai_answer(const core::http::Response& response) {
  if (response.status < 200 || response.status > 299) {
    std::string error = "Error from Claude API: " + core::cut_peer_text(response.body);
    core::out::line(error);
    throw core::Error(error);
  }
  const core::Json answer = core::read_json(response.body);
  std::string shown;
  try {
    shown = core::write_json_indented(answer);
  } catch (const std::exception&) {
    // The indented copy serves only the log, so failing to write it must not lose the answer; an
    // empty one is logged instead.
    shown.clear();
  }
  core::out::line("Claude API Response: " + shown);
  // Only the first block is looked at: if it has no string `text`, a later block that has one does
  // not help and the call throws.
  std::optional<std::string> text = first_block_text(answer);
  if (!text) throw core::Error("Failed to extract insights from Claude API response");
  return std::move(*text);
}

// Both parameters are references held by the coroutine, so the caller must keep the objects alive
// until the task ends.
core::Task<std::string> request_ai_insights(const AiClient& client, const InsightRequest& request) {
  // Nothing is printed or sent for a key that cannot travel, or an address
  // that would carry it in clear.
  core::http::Headers headers = build_ai_headers(client);
  check_ai_address(client.endpoint);
  std::string body = write_ai_request(make_ai_request(client.model, build_insights_prompt(request)));

  core::out::line("Sending request to Claude API for financial insights");
  // The whole prompt is logged with the body; the key is not, since it travels only in the
  // headers. This must precede the move of `body` into the request.
  core::out::line("Request: " + body);
  core::http::Request post{
      .method = "POST", .url = client.endpoint, .headers = std::move(headers), .body = std::move(body)};
  auto exchange = core::http::request(std::move(post), client.timeout, kMaxAnswerBytes);
  const core::http::Response response = co_await std::move(exchange);
  co_return read_ai_answer(response);
}

}  // namespace morvane::ai_insights
