#pragma once
// What every exchange with the analytics server (ClickHouse over HTTP) has in
// common: the settings, an authorised request, the availability test, the
// query, the JSON-lines reader and the rules for placing text into its SQL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/time.hpp"

namespace morvane::analytics {

// The database that holds every table the program creates, fills or reads.
inline constexpr std::string_view kDatabase = "morvane_tally";

// CLICKHOUSE_URL, CLICKHOUSE_USERNAME and CLICKHOUSE_PASSWORD as read for one
// operation, with MORVANE_QUERY_MAX_BYTES for the ad-hoc query and
// MORVANE_READ_BACK_MAX_BYTES for the report read-backs. The password is a
// secret: nothing here prints it or puts it into a message.
struct Settings {
  std::string url;
  std::string user;
  std::string password;
  // The most bytes of an ad-hoc query's answer, and of a read-back's; none
  // when the variable holds something other than a whole number from 1 up.
  std::optional<std::uint64_t> query_max_bytes;
  std::optional<std::uint64_t> read_back_max_bytes;

  // The address with one "/" at its end removed, so that appending "/" or
  // "/?query=" never doubles the slash.
  std::string base_url() const;
  // The Authorization header's value: "Basic " and Base64 of user:password.
  std::string authorization() const;
};

// Read afresh for every request (settings may change while the program
// runs). A setting that is unset or not valid UTF-8 gives its default:
// "http://localhost:8123", "default", "" (no built-in credential),
// 100,000,000 bytes and 50,000,000 bytes.
Settings read_settings(const core::Settings& source);

// The most bytes an answer may have, and the setting that chose them (none
// for a fixed cap), named when an answer is refused.
struct AnswerCap {
  std::uint64_t bytes = 0;
  std::string_view setting{};
};

// The answers to the program's own statements (table checks and creations,
// inserts, deletes) are a few lines, or an error text.
inline constexpr AnswerCap kStatementAnswerCap{std::uint64_t{1} << 20};

// "ClickHouse's answer is larger than {} bytes", and the setting in brackets
// when there is one.
std::string answer_too_large(const AnswerCap& cap);

// A failed exchange because the server did not answer within its time-out.
// A sync ends at the first: against a stalled server every later table
// would wait as long.
class TimedOut : public core::Error {
 public:
  using core::Error::Error;
};

// Throws `text` as TimedOut when `failure` is a time-out, else as core::Error.
[[noreturn]] void fail_exchange(const core::http::HttpError& failure, std::string_view text);

// What every analytics operation is handed: where its settings come from,
// its time-outs and pauses, and the clock that stamps uploaded rows.
struct Context {
  core::Settings settings;
  core::Timing timing;
  core::Clock clock;
};

// A status from 200 to 299.
bool is_success(unsigned status);

// A request to the analytics server with the settings' authorisation; an
// empty `content_type` sends no Content-Type header.
core::http::Request authorised_request(const Settings& settings, std::string method, std::string url,
                                       std::string_view content_type, std::string body);

// True when the server answers a GET on its address with a 2xx status within
// the probe time-out; the body is not read. Never fails, prints nothing.
core::Task<bool> clickhouse_is_available(const Context& context);

// Sends `query` unchanged and reads the answer, of at most `cap`, as JSON
// lines. Throws core::Error ("Failed to execute ClickHouse query: {}",
// "Failed to read ClickHouse response: {}", "ClickHouse query failed: {}"
// with the server's text cut by core::cut_peer_text), TimedOut for a
// time-out.
core::Task<std::vector<core::Json>> execute_clickhouse_query(const Context& context, std::string query,
                                                             AnswerCap cap = kStatementAnswerCap);

// One value per line that holds a JSON document. Blank lines are skipped; a
// line that does not parse is reported on standard error and left out.
std::vector<core::Json> parse_json_lines(std::string_view body);

// 'text' with a backslash before every backslash and single quote.
std::string quote_clickhouse_string(std::string_view text);
// `name` with a backslash before every backslash and backquote.
std::string quote_clickhouse_identifier(std::string_view name);

// The UTF-8 bytes with everything but ASCII letters, digits and "-._~"
// written as %XX, for a statement carried in a query parameter.
std::string percent_encode(std::string_view text);

}  // namespace morvane::analytics
