#include "analytics/query.hpp"

#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "analytics/client.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"

namespace morvane::analytics {
namespace http = core::http;

namespace {

// "FORMAT\s+\w+$" with \s as Unicode White_Space and \w as Unicode word
// characters, as the trim is Unicode; RE2's own \s and \w are ASCII only.
const RE2& format_clause() {
  static const RE2 pattern(
      R"(FORMAT[\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]+)"
      R"([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}]+$)");
  return pattern;
}

// An INSERT: everything after its statement is the inserted data, so a
// format clause added at the end would be read as rows and refused.
bool is_insert(const std::string& text) {
  static const RE2 pattern(R"((?i)^INSERT\b)");
  return RE2::PartialMatch(text, pattern);
}

std::string clean_query(std::string_view query) {
  std::string text = core::trim_unicode(query);
  // Only the semicolons go: a blank before them stays.
  while (text.ends_with(';')) text.pop_back();
  if (!RE2::PartialMatch(text, format_clause()) && !is_insert(text)) text += " FORMAT TabSeparatedWithNames";
  return text;
}

}  // namespace

core::Task<QueryResponse> run_query(const Context& context, QueryRequest request) {
  if (request.query.empty()) throw core::Error("Invalid SQL query: Query cannot be empty");
  const Settings settings = read_settings(context.settings);
  if (!settings.query_max_bytes) {
    throw core::Error("MORVANE_QUERY_MAX_BYTES must be a whole number of bytes, 1 or more");
  }
  // Running the user's SQL is the purpose: it goes as typed (apart from the
  // clean-up), to the address as set, and the server decides what it may do.
  auto exchange = core::outcome(
      http::request(authorised_request(settings, "POST", settings.url, "text/plain", clean_query(request.query)),
                    core::Duration::max(), settings.query_max_bytes));
  auto response = co_await std::move(exchange);
  if (!response) {
    const auto failure = response.error().only<http::HttpError>();
    // The rest of an answer over the cap is never read.
    if (failure.kind() == http::ErrorKind::payload_too_large) {
      throw core::Error(fmt::format(
          "The query's answer is larger than {} bytes (MORVANE_QUERY_MAX_BYTES). Add a LIMIT to the query to fetch "
          "fewer rows.",
          *settings.query_max_bytes));
    }
    // The client reads the body with the head: a body that broke off.
    if (failure.kind() == http::ErrorKind::body) {
      throw core::Error(fmt::format("Failed to read response: {}", failure.what()));
    }
    throw core::Error(fmt::format("Failed to execute query: {}", failure.what()));
  }
  if (response->status >= 400) throw core::Error(core::cut_peer_text(response->body));
  co_return QueryResponse{std::move(response->body), static_cast<std::uint16_t>(response->status)};
}

}  // namespace morvane::analytics
