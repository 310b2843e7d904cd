#include "ai/ai_standin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

namespace morvane::standins {
namespace {

constexpr std::string_view kVersion = "2023-06-01";

core::Json error_object(std::string_view type, std::string_view message) {
  return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}

PeerResponse json_answer(unsigned status, std::string body, core::Duration delay = {}) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body), .delay = delay};
}

PeerResponse refuse(unsigned status, std::string_view type, std::string_view message) {
  return json_answer(status, core::write_json(error_object(type, message)));
}

core::Json message_with(core::Json content, std::string_view model, std::size_t number) {
  return {{"id", fmt::format("msg_standin_{}", number)},
          {"type", "message"},
          {"role", "assistant"},
          {"model", model},
          {"content", std::move(content)},
          {"stop_reason", "end_turn"},
          {"stop_sequence", nullptr},
          {"usage", {{"input_tokens", 0}, {"output_tokens", 0}}}};
}

// The text of the request's first user message, if it has one.
std::optional<std::string> prompt_of(const core::Json& body) {
  const core::Json& messages = body["messages"];
  if (messages.empty() || !messages[0].is_object()) return std::nullopt;
  const auto content = messages[0].find("content");
  if (content == messages[0].end()) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (content->is_array() && !content->empty() && (*content)[0].is_object()) {
    const auto text = (*content)[0].find("text");
    if (text != (*content)[0].end() && text->is_string()) return text->get<std::string>();
  }
  return std::nullopt;
}

std::string_view between(std::string_view text, std::string_view before, std::string_view after) {
  const auto start = text.find(before);
  if (start == std::string_view::npos) return {};
  const auto from = start + before.size();
  const auto end = text.find(after, from);
  return end == std::string_view::npos ? std::string_view{} : text.substr(from, end - from);
}

struct Figure {
  std::string label;
  double value = 0;
};

// The name an entry of a list goes by, when it has one.
std::optional<std::string> name_of(const core::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const auto& [key, value] : entry.items()) {
    if (value.is_string() && (key.find("name") != std::string::npos || key == "particulars" || key == "ledger")) {
      return value.get<std::string>();
    }
  }
  return std::nullopt;
}

// Every number in `value`, written as a number or as a text that is one.
void collect_figures(const core::Json& value, const std::string& label, std::vector<Figure>& figures) {
  if (value.is_number()) {
    figures.push_back({label, value.get<double>()});
  } else if (value.is_string()) {
    if (const auto number = core::parse_float(value.get_ref<const std::string&>()); number && std::isfinite(*number)) {
      figures.push_back({label, *number});
    }
  } else if (value.is_object()) {
    const std::optional<std::string> name = name_of(value);
    for (const auto& [key, element] : value.items()) {
      std::string inner = name ? *name + " " + key : (label.empty() ? key : label + " " + key);
      collect_figures(element, inner, figures);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      std::string entry = label.empty() ? fmt::format("entry {}", i + 1) : fmt::format("{} {}", label, i + 1);
      collect_figures(value[i], name_of(value[i]) ? "" : entry, figures);
    }
  }
}

}  // namespace

AiStandin::Reply AiStandin::Reply::text_blocks(const std::vector<std::string>& texts) {
  core::Json content = core::Json::array();
  for (const auto& text : texts) content.push_back({{"type", "text"}, {"text", text}});
  return {200, core::write_json(message_with(std::move(content), "claude-standin", 0))};
}

AiStandin::Reply AiStandin::Reply::error(unsigned status, std::string_view type, std::string_view message) {
  return {status, core::write_json(error_object(type, message))};
}

AiStandin::Reply AiStandin::Reply::without_text() {
  core::Json content = core::Json::array();
  content.push_back(
      {{"type", "tool_use"}, {"id", "toolu_standin"}, {"name", "lookup"}, {"input", core::Json::object()}});
  content.push_back({{"type", "text"}, {"text", "a later block"}});
  return {200, core::write_json(message_with(std::move(content), "claude-standin", 0))};
}

AiStandin::Reply AiStandin::Reply::raw(unsigned status, std::string body) { return {status, std::move(body)}; }

AiStandin::Reply AiStandin::Reply::slowed(core::Duration pause) const {
  Reply reply = *this;
  reply.delay = pause;
  return reply;
}

AiStandin::AiStandin(std::string api_key, std::uint16_t port)
    : api_key_(std::move(api_key)),
      server_([this](const core::http::ServerRequest& request) { return handle(request); }, port) {}

AiStandin::~AiStandin() { server_.stop(); }

std::uint16_t AiStandin::port() const { return server_.port(); }
std::string AiStandin::url() const { return server_.url(); }
void AiStandin::stop() { server_.stop(); }

void AiStandin::script(Reply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

std::vector<AiStandin::Received> AiStandin::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

PeerResponse AiStandin::handle(const core::http::ServerRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back({request.method, request.target, request.headers, request.body});

  if (request.target != "/v1/messages") return refuse(404, "not_found_error", "Not Found");
  if (request.method != "POST") return refuse(405, "invalid_request_error", "Method Not Allowed");
  if (request.header("x-api-key") != api_key_ || request.header("authorization") != "Bearer " + api_key_) {
    return refuse(401, "authentication_error", "invalid x-api-key");
  }
  const auto version = request.header("anthropic-version");
  if (!version) return refuse(400, "invalid_request_error", "anthropic-version: header is required");
  if (*version != kVersion) return refuse(400, "invalid_request_error", "anthropic-version: invalid version");

  const core::Json body = core::Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return refuse(400, "invalid_request_error", "There was an error parsing the body of your request");
  }
  const auto model = body.find("model");
  const auto max_tokens = body.find("max_tokens");
  const auto messages = body.find("messages");
  if (model == body.end() || !model->is_string() || model->get_ref<const std::string&>().empty()) {
    return refuse(400, "invalid_request_error", "model: Field required");
  }
  if (max_tokens == body.end() || !max_tokens->is_number_integer() || max_tokens->get<std::int64_t>() < 1) {
    return refuse(400, "invalid_request_error", "max_tokens: Field required");
  }
  if (messages == body.end() || !messages->is_array() || messages->empty()) {
    return refuse(400, "invalid_request_error", "messages: at least one message is required");
  }

  ++answered_;
  if (!script_.empty()) {
    Reply reply = std::move(script_.front());
    script_.pop_front();
    return json_answer(reply.status, std::move(reply.body), reply.delay);
  }
  core::Json content = core::Json::array();
  content.push_back({{"type", "text"}, {"text", template_commentary(prompt_of(body).value_or(""))}});
  return json_answer(200, core::write_json(message_with(std::move(content), model->get<std::string>(), answered_)));
}

std::string template_commentary(std::string_view prompt) {
  std::string company(between(prompt, "for a company named '", "'. Based on the "));
  std::string subject(between(prompt, "Based on the ", " data provided"));
  if (subject.empty()) subject = "financial";

  std::vector<Figure> figures;
  const std::string_view data_text = between(prompt, "Here is the data to analyze:\n```json\n", "\n```");
  const core::Json data = core::Json::parse(data_text, nullptr, false);
  if (!data_text.empty() && !data.is_discarded()) collect_figures(data, "", figures);

  std::string text = fmt::format("## {} review for {}\n\n", subject, company.empty() ? "the company" : company);
  if (figures.empty()) {
    text += "* No figures came with this request, so there is nothing to weigh yet.\n";
  } else {
    double total = 0;
    for (const auto& figure : figures) total += figure.value;
    std::ranges::sort(figures, [](const Figure& a, const Figure& b) { return std::abs(a.value) > std::abs(b.value); });
    text += figures.size() == 1
                ? fmt::format("* 1 figure was reviewed: {:.2f}.\n", total)
                : fmt::format("* {} figures were reviewed; together they come to {:.2f}.\n", figures.size(), total);
    const std::size_t shown = std::min<std::size_t>(figures.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
      const std::string label = figures[i].label.empty() ? "an entry" : figures[i].label;
      text += fmt::format("* {} stands out at {:.2f}.\n", label, figures[i].value);
    }
    text += "* Review the largest items first: they drive most of this position.\n";
  }
  text += "\n_Demo commentary from the AI stand-in: a template, no model was asked._";
  return text;
}

}  // namespace morvane::standins
