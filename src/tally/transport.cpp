#include "tally/transport.hpp"

#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace morvane::tally {

namespace {

namespace http = core::http;

constexpr int kAttempts = 3;
constexpr std::size_t kLargeRequestBytes = 5001;
constexpr const char* kContentType = "text/xml;charset=utf-16";
constexpr const char* kDefaultAddress = "localhost:9000";
constexpr const char* kIdleTimeoutSetting = "MORVANE_TALLY_IDLE_TIMEOUT";
constexpr const char* kReportMaxBytesSetting = "MORVANE_TALLY_REPORT_MAX_BYTES";
constexpr std::uint64_t kDefaultReportMaxBytes = 100'000'000;
// The company check and the AlterID probe are answered in a line or two.
constexpr std::uint64_t kShortAnswerMaxBytes = std::uint64_t{64} << 10;
// The status probe tells by the status and whether a body came at all.
constexpr std::uint64_t kStatusAnswerMaxBytes = std::uint64_t{4} << 10;
constexpr const char* kExportTimeoutSetting = "MORVANE_TALLY_EXPORT_TIMEOUT";
constexpr const char* kExportMaxBytesSetting = "MORVANE_TALLY_EXPORT_MAX_BYTES";

long long whole_seconds(core::Duration duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

http::Request tally_post(const std::string& url, std::string body) {
  return http::Request{"POST", url, {{"Content-Type", kContentType}}, std::move(body)};
}

std::optional<TallyAddress> parse_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view digits = text.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return TallyAddress{std::string(text.substr(0, colon)), port};
}

// At most some 136 years: a clock's time point still holds that.
std::optional<core::Duration> whole_seconds_setting(const core::Settings& settings, const char* name) {
  const auto seconds = core::whole_number_setting(settings, name, "seconds", std::numeric_limits<std::uint32_t>::max());
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

}  // namespace

const std::string kStatusEnvelope =
    "<ENVELOPE>\n"
    "        <HEADER>\n"
    "          <VERSION>1</VERSION>\n"
    "          <TALLYREQUEST>Export</TALLYREQUEST>\n"
    "          <TYPE>Data</TYPE>\n"
    "          <ID>Status</ID>\n"
    "        </HEADER>\n"
    "        <BODY>\n"
    "          <DESC>\n"
    "            <STATICVARIABLES>\n"
    "              <SVEXPORTFORMAT>ASCII</SVEXPORTFORMAT>\n"
    "            </STATICVARIABLES>\n"
    "          </DESC>\n"
    "        </BODY>\n"
    "      </ENVELOPE>";

TallyAddress fixed_tally_address(const core::Settings& settings) {
  if (const auto setting = settings.get("MORVANE_TALLY_ADDRESS"); setting && !setting->empty()) {
    if (auto address = parse_address(*setting)) return *address;
  }
  return *parse_address(kDefaultAddress);
}

std::optional<core::Duration> tally_idle_timeout(const core::Settings& settings) {
  return whole_seconds_setting(settings, kIdleTimeoutSetting);
}

ExportCeilings tally_export_ceilings(const core::Settings& settings) {
  ExportCeilings ceilings;
  if (const auto time = whole_seconds_setting(settings, kExportTimeoutSetting)) ceilings.time = *time;
  if (const auto bytes = core::whole_number_setting(settings, kExportMaxBytesSetting, "bytes")) ceilings.bytes = *bytes;
  return ceilings;
}

std::uint64_t tally_report_max_bytes(const core::Settings& settings) {
  return core::whole_number_setting(settings, kReportMaxBytesSetting, "bytes").value_or(kDefaultReportMaxBytes);
}

namespace {

// Up to three attempts of one request, each made by `exchange` (a callable
// taking the request and the time-out of its sending and returning a task);
// failures are printed, paused after and, at the last or at a time-out,
// thrown with the text callers show.
template <class Exchange>
core::Task<void> with_attempts(std::string xml, std::string server, std::uint16_t port, const core::Timing& timing,
                               Exchange exchange) {
  const std::string url = fmt::format("http://{}:{}", server, port);
  core::out::print("Connecting to Tally at URL: {}", url);
  const std::string body = core::utf8_to_utf16le(xml);
  core::out::print("Sending request with payload size: {} bytes", body.size());
  const core::Duration timeout =
      body.size() < kLargeRequestBytes ? timing.tally_small_request_timeout : timing.tally_large_request_timeout;
  core::out::print("HTTP client created with {} second timeout, sending request...", whole_seconds(timeout));

  for (int attempt = 1;; ++attempt) {
    core::Task<core::Outcome<void>> sent = core::outcome(exchange(tally_post(url, body), timeout));
    const core::Outcome<void> response = co_await std::move(sent);
    if (response) co_return;
    const auto failure = response.error().only<http::HttpError>();

    if (failure.kind() == http::ErrorKind::body) {
      core::out::print("Error reading response text: {}", failure.what());
      if (attempt == kAttempts) {
        throw core::Error(
            fmt::format("Failed to read Tally response after {} attempts: {}", kAttempts, failure.what()));
      }
      core::out::print("Retrying after error reading response text (attempt {}/{})", attempt, kAttempts);
    } else {
      core::out::print("Error sending request (attempt {}/{}): {}", attempt, kAttempts, failure.what());
      // Tally serves one request at a time and may still be busy with this
      // one: asking again now would only queue behind it.
      if (attempt == kAttempts || failure.kind() == http::ErrorKind::timeout) {
        switch (failure.kind()) {
          case http::ErrorKind::timeout:
            throw core::Error("Connection to Tally timed out. Please check if Tally is running.");
          case http::ErrorKind::connect:
            throw core::Error("Failed to connect to Tally. Please make sure Tally is running and accessible.");
          default:
            throw core::Error(
                fmt::format("Failed to send request to Tally after {} attempts: {}", kAttempts, failure.what()));
        }
      }
    }
    core::out::print("Waiting {} seconds before retry...", whole_seconds(timing.tally_retry_pause));
    co_await core::sleep_for(timing.tally_retry_pause);
  }
}

}  // namespace

namespace {

// Tally's answer, read whole. `idle`: under IdleTimeouts rather than the one
// time-out. An answer over `max_bytes` fails at once with a text that names
// the cap (and `setting`, when one chose it): asking again would only bring
// it as large.
core::Task<std::string> read_answer(std::string xml, std::string server, std::uint16_t port, const core::Timing& timing,
                                    bool idle, std::uint64_t max_bytes, std::string_view setting) {
  std::string answer;
  co_await with_attempts(std::move(xml), std::move(server), port, timing,
                         [&](http::Request request, core::Duration timeout) -> core::Task<void> {
                           auto exchange =
                               idle ? http::request(std::move(request),
                                                    http::IdleTimeouts{timeout, timing.tally_idle_timeout}, max_bytes)
                                    : http::request(std::move(request), timeout, max_bytes);
                           try {
                             answer = (co_await std::move(exchange)).body;
                           } catch (const http::HttpError& error) {
                             if (error.kind() != http::ErrorKind::payload_too_large) throw;
                             std::string text = fmt::format("Tally's answer is larger than {} bytes", max_bytes);
                             if (!setting.empty()) text += fmt::format(" ({})", setting);
                             throw core::Error(text);
                           }
                         });
  co_return answer;
}

}  // namespace

core::Task<std::string> send_tally_request(std::string xml, std::string server, std::uint16_t port,
                                           const core::Timing& timing) {
  return read_answer(std::move(xml), std::move(server), port, timing, false, kShortAnswerMaxBytes, {});
}

core::Task<std::string> send_tally_report_request(std::string xml, std::string server, std::uint16_t port,
                                                  const core::Settings& settings, const core::Timing& timing) {
  const std::uint64_t max_bytes = tally_report_max_bytes(settings);
  co_return co_await read_answer(std::move(xml), std::move(server), port, timing, true, max_bytes,
                                 kReportMaxBytesSetting);
}

core::Task<void> send_tally_request(std::string xml, std::string server, std::uint16_t port, const core::Timing& timing,
                                    const ExportCeilings& ceilings, AnswerPieces& answer) {
  co_await with_attempts(
      std::move(xml), std::move(server), port, timing,
      [&answer, &timing, &ceilings](http::Request request, core::Duration timeout) -> core::Task<void> {
        co_await answer.restart();
        auto exchange = core::outcome(http::request(
            std::move(request), http::IdleTimeouts{timeout, timing.tally_idle_timeout, ceilings.time},
            [&answer](std::string_view piece) { return answer.take(piece); }, ceilings.bytes));
        const auto sent = co_await std::move(exchange);
        if (sent) co_return;
        // A ceiling's failure leaves as core::Error, which is not tried again.
        const auto failure = sent.error().only<http::HttpError>();
        if (failure.kind() == http::ErrorKind::payload_too_large) {
          core::out::print("Error reading response text: {}", failure.what());
          throw core::Error(
              fmt::format("Tally's answer is larger than {} bytes ({})", ceilings.bytes, kExportMaxBytesSetting));
        }
        if (failure.kind() == http::ErrorKind::time_limit) {
          core::out::print("Error reading response text: {}", failure.what());
          throw core::Error(fmt::format("Tally's answer did not end within {} s ({})", whole_seconds(ceilings.time),
                                        kExportTimeoutSetting));
        }
        throw failure;
      });
}

core::Task<TallyStatus> check_tally_status(TallyAddress address, const core::Timing& timing) {
  const std::string url = fmt::format("http://{}:{}", address.server, address.port);
  auto exchange = core::outcome(http::request(tally_post(url, core::utf8_to_utf16le(kStatusEnvelope)),
                                              timing.tally_status_timeout, kStatusAnswerMaxBytes));
  const auto response = co_await std::move(exchange);
  const auto answered = [](unsigned status, bool empty) {
    if (status < 200 || status > 299) {
      return TallyStatus{false, "Error connecting to Tally: HTTP " + http::status_line(status)};
    }
    if (empty) return TallyStatus{false, "Failed to connect to TallyPrime Server"};
    return TallyStatus{true, "TallyPrime Server is Running"};
  };
  if (response) co_return answered(response->status, response->body.empty());
  const auto failure = response.error().only<http::HttpError>();
  switch (failure.kind()) {
    case http::ErrorKind::timeout:
    case http::ErrorKind::time_limit:
      co_return TallyStatus{false, "Connection to Tally timed out. Please check if Tally is running."};
    case http::ErrorKind::connect:
      co_return TallyStatus{false,
                            "Could not connect to Tally. Please make sure Tally is running and properly configured."};
    case http::ErrorKind::body:
      // The answer's head arrived but its body did not: an unreadable body.
      co_return TallyStatus{false, "Failed to connect to TallyPrime Server"};
    case http::ErrorKind::payload_too_large:
      // Status and a body that is not empty are all the probe needs to know.
      co_return answered(failure.status().value_or(0), false);
    case http::ErrorKind::send:
      break;
  }
  co_return TallyStatus{false, fmt::format("Error connecting to Tally: {}", failure.what())};
}

}  // namespace morvane::tally
