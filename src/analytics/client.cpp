/*
 * Talks to ClickHouse over HTTP and prepares text for its SQL and URLs. Each exchange reads the
 * settings afresh, builds an authorised request and wraps the call so that a failure can be
 * examined as a value. The probe reduces the outcome to yes or no, while a query sorts failures
 * into distinct messages and passes a good body to the line reader, which drops unreadable lines
 * and keeps the rest. The quoting and encoding helpers work byte by byte and use no settings.
 */
#include "analytics/client.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_read.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"

namespace morvane::analytics {
namespace http = core::http;

namespace {

constexpr const char* kDefaultUrl = "http://localhost:8123";
constexpr const char* kDefaultUser = "default";
constexpr const char* kDefaultPassword = "";
constexpr const char* kDefaultQueryMaxBytes = "100000000";
constexpr const char* kDefaultReadBackMaxBytes = "50000000";
// The availability test looks at the status only.
constexpr std::uint64_t kProbeAnswerBytes = std::uint64_t{4} << 10;

// Valid text comes through sanitize_utf8 unchanged, so a result that differs marks invalid bytes.
std::string setting(const core::Settings& source, const char* name, const char* fallback) {
  auto value = source.get(name);
  // A value that is not valid UTF-8 counts as unset.
  if (!value || core::sanitize_utf8(*value) != *value) return fallback;
  return std::move(*value);
}

// Digits only, at least 1.
std::optional<std::uint64_t> byte_count(std::string_view text) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // All the tests are needed, as from_chars stops quietly at the first character that is not a
  // digit. "100" gives 100; "12MB" reads 12 but stops early; "", "-5" and a number beyond 64 bits
  // are errors; "0" parses and is refused by the last test.
  if (error != std::errc() || end != text.data() + text.size() || count == 0) return std::nullopt;
  return count;
}

// Cheap for the usual line that starts with a JSON token; only lines made of
// white space and non-ASCII characters need the Unicode test.
bool is_blank(std::string_view line) {
  for (char c : line) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the test below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return core::trim_unicode(line).empty();
    if (byte != ' ' && (byte < '\t' || byte > '\r')) return false;
  }
  return true;
}

void escape_into(std::string& out, std::string_view text, char quote) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back(quote);
  for (char c : text) {
    if (c == '\\' || c == quote) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(quote);
}

}  // namespace

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

std::string Settings::base_url() const {
  // A "/" at the end of the address is removed before a path is appended.
  if (url.ends_with('/')) return url.substr(0, url.size() - 1);
  return url;
}

std::string Settings::authorization() const { return http::basic_authorization(user, password); }

Settings read_settings(const core::Settings& source) {
  return Settings{setting(source, "CLICKHOUSE_URL", kDefaultUrl), setting(source, "CLICKHOUSE_USERNAME", kDefaultUser),
                  setting(source, "CLICKHOUSE_PASSWORD", kDefaultPassword),
                  byte_count(setting(source, "MORVANE_QUERY_MAX_BYTES", kDefaultQueryMaxBytes)),
                  byte_count(setting(source, "MORVANE_READ_BACK_MAX_BYTES", kDefaultReadBackMaxBytes))};
}

std::string answer_too_large(const AnswerCap& cap) {
  std::string text = fmt::format("ClickHouse's answer is larger than {} bytes", cap.bytes);
  // A cap of 50000000 with the setting MORVANE_READ_BACK_MAX_BYTES ends in "larger than 50000000
  // bytes (MORVANE_READ_BACK_MAX_BYTES)", which tells the user what to raise.
  if (!cap.setting.empty()) text += fmt::format(" ({})", cap.setting);
  return text;
}

void fail_exchange(const http::HttpError& failure, std::string_view text) {
  // TimedOut derives from core::Error, so a handler for the base catches both; one that treats
  // time-outs apart must come first.
  if (failure.kind() == http::ErrorKind::timeout) throw TimedOut(text);
  throw core::Error(text);
}

http::Request authorised_request(const Settings& settings, std::string method, std::string url,
                                 std::string_view content_type, std::string body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
  request.headers.emplace_back("Authorization", settings.authorization());
  request.body = std::move(body);
  return request;
}

core::Task<bool> clickhouse_is_available(const Context& context) {
  const Settings settings = read_settings(context.settings);
  auto exchange = core::outcome(http::request(authorised_request(settings, "GET", settings.base_url(), {}, {}),
                                              context.timing.analytics_probe_timeout, kProbeAnswerBytes));
  const auto response = co_await std::move(exchange);
  // Stays empty when the failure carries no status, which the return below turns into false.
  std::optional<unsigned> status;
  if (response) {
    status = response->status;
  } else if (response.error().is<http::HttpError>()) {
    // An answer over the cap has told its status all the same.
    status = response.error().only<http::HttpError>().status();
  }
  co_return status&& is_success(*status);
}

core::Task<std::vector<core::Json>> execute_clickhouse_query(const Context& context, std::string query, AnswerCap cap) {
  const Settings settings = read_settings(context.settings);
  auto exchange = core::outcome(
      http::request(authorised_request(settings, "POST", settings.base_url(), "text/plain", std::move(query)),
                    context.timing.analytics_request_timeout, cap.bytes));
  const auto response = co_await std::move(exchange);
  if (!response) {
    const auto failure = response.error().only<http::HttpError>();
    // The rest of an answer over the cap is never read.
    if (failure.kind() == http::ErrorKind::payload_too_large) {
      // A missing status counts as 0, so as no success. With 200 it was the result that ran over
      // the cap; with 500 it was the error text, so the message speaks of a failed query.
      const char* const prefix = is_success(failure.status().value_or(0)) ? "Failed to read ClickHouse response: "
                                                                          : "ClickHouse query failed: ";
      throw core::Error(prefix + answer_too_large(cap));
    }
    // The client reads the body with the head; a body that breaks off means
    // the answer came but cannot be read.
    if (failure.kind() == http::ErrorKind::body) {
      throw core::Error(fmt::format("Failed to read ClickHouse response: {}", failure.what()));
    }
    // Does not return, so from here on response holds an answer.
    fail_exchange(failure, fmt::format("Failed to execute ClickHouse query: {}", failure.what()));
  }
  const std::string& body = response->body;
  // Has to come before the parsing: the lines of an error text would be reported as bad JSON and
  // dropped, and the failed query could look like one without rows.
  if (!is_success(response->status)) {
    throw core::Error(fmt::format("ClickHouse query failed: {}", core::cut_peer_text(body)));
  }
  co_return parse_json_lines(body);
}

std::vector<core::Json> parse_json_lines(std::string_view body) {
  std::vector<core::Json> values;
  while (!body.empty()) {
    // A last line without a line break is taken whole, and body then becomes empty, which ends the
    // loop. A body of {"a":1}, a blank line and [2] gives two values.
    const auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    try {
      values.push_back(core::read_json(line));
    } catch (const core::Json::exception& error) {  // a syntax error, or a number such as 1e999
      // The reader's description quotes the token it stopped in, which may be
      // as long as the line.
      core::out::eprint("Error parsing JSON line: {}", core::cut_peer_text(error.what()));
      core::out::eprint("Problematic line: {}", core::cut_peer_text(line));
    }
  }
  return values;
}

std::string quote_clickhouse_string(std::string_view text) {
  std::string quoted;
  escape_into(quoted, text, '\'');
  return quoted;
}

std::string quote_clickhouse_identifier(std::string_view name) {
  std::string quoted;
  escape_into(quoted, name, '`');
  return quoted;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // One byte turns into three at most, so the string need not grow again while it is filled.
  encoded.reserve(text.size() * 3);
  for (char c : text) {
    // The shift and the index below need a value from 0 to 255; a negative char would point
    // outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded.push_back(c);
    } else {
      // A space becomes %20, and é, two bytes in UTF-8, becomes %C3%A9.
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0xF]);
    }
  }
  return encoded;
}

}  // namespace morvane::analytics
