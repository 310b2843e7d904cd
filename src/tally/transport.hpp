#pragma once
// Every exchange with Tally's XML-over-HTTP interface goes through here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "seam/result.hpp"

namespace morvane::tally {

// Where Tally listens for the requests that do not take their address from
// the export configuration (the status probe, the company check, reports):
// the setting MORVANE_TALLY_ADDRESS ("host:port"), by default localhost:9000.
struct TallyAddress {
  std::string server;
  std::uint16_t port = 9000;
};
TallyAddress fixed_tally_address(const core::Settings& settings);

// The result of the status probe.
struct TallyStatus {
  bool success = false;
  std::string message;

  static constexpr auto shape() {
    return seam::result_shape("TallyStatus", seam::field("success", &TallyStatus::success),
                              seam::field("message", &TallyStatus::message));
  }
  core::RecordFields fields() const { return seam::result_fields(*this); }
};

extern const std::string kStatusEnvelope;

// MORVANE_TALLY_IDLE_TIMEOUT, in whole seconds: how long a report or a table
// export may go without a byte of Tally's answer. None when it is unset or
// empty; throws core::Error when it is anything but a whole number from 1 up.
std::optional<core::Duration> tally_idle_timeout(const core::Settings& settings);

// MORVANE_TALLY_REPORT_MAX_BYTES: the most bytes of Tally's answer to a
// report request. 100,000,000 when unset or empty; throws core::Error when it
// is anything but a whole number from 1 up.
std::uint64_t tally_report_max_bytes(const core::Settings& settings);

// The ceilings of a table export's answer, however steadily it keeps coming:
// an answer that keeps coming fast enough never meets the idle time-out.
struct ExportCeilings {
  // Each attempt, from connecting to the answer's last byte, its storing
  // included (MORVANE_TALLY_EXPORT_TIMEOUT, whole seconds; by default an hour).
  core::Duration time{std::chrono::hours(1)};
  // The answer's body as it comes over the wire (MORVANE_TALLY_EXPORT_MAX_BYTES;
  // by default 4,000,000,000).
  std::uint64_t bytes = 4'000'000'000;
};

// The ceilings as set, a setting that is unset or empty at its default;
// throws core::Error when one is anything but a whole number from 1 up.
ExportCeilings tally_export_ceilings(const core::Settings& settings);

// Posts `xml` to Tally as UTF-16LE and returns the answer's text, whatever
// its HTTP status: a short request (the company check, the AlterID probe),
// the whole exchange within the time-out that the request's size chooses,
// its answer a few lines (at most 64 KiB). A failure is tried again up to
// three attempts in all, except a time-out (Tally answers one request at a
// time and may still be working on this one, so asking again would only
// queue behind it) and an answer over its cap (it would only come as large
// again). Failures throw core::Error with the text callers show.
core::Task<std::string> send_tally_request(std::string xml, std::string server, std::uint16_t port,
                                           const core::Timing& timing);

// send_tally_request for a report, which Tally may spend minutes on for a
// large company: connecting and sending within that time-out, then as long
// as the answer keeps coming, failing only after Timing::tally_idle_timeout
// without a byte; the answer at most tally_report_max_bytes(settings).
core::Task<std::string> send_tally_report_request(std::string xml, std::string server, std::uint16_t port,
                                                  const core::Settings& settings, const core::Timing& timing);

// Takes Tally's answer a piece of text at a time, as it arrives.
class AnswerPieces {
 public:
  virtual ~AnswerPieces() = default;
  // An attempt begins: whatever an earlier, failed attempt gave is void.
  virtual core::Task<void> restart() = 0;
  virtual core::Task<void> take(std::string_view piece) = 0;
};

// send_tally_report_request's deadlines, with the answer's text going to
// `answer` as it arrives: the same attempts, lines and failures, but an
// answer over either ceiling fails at once, without another attempt (it would
// only go the same way), with a text that names the ceiling's setting.
core::Task<void> send_tally_request(std::string xml, std::string server, std::uint16_t port, const core::Timing& timing,
                                    const ExportCeilings& ceilings, AnswerPieces& answer);

// One short request that tells whether Tally answers at all.
core::Task<TallyStatus> check_tally_status(TallyAddress address, const core::Timing& timing);

}  // namespace morvane::tally
