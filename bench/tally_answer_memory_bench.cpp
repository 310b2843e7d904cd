// A 134 MB UTF-16 answer through the Tally transport (send_tally_report_request,
// from a peer in a child process): the time, and the process's peak resident
// memory above its size just before the request, against the answer's size.
// Goal: peak <= 1.5 x the answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "answer_server.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "report.hpp"
#include "tally/transport.hpp"

namespace {

// Report answers are the ones read whole; this cap lets the answer through.
morvane::core::Settings report_cap(std::uint64_t bytes) {
  return morvane::core::Settings([bytes](std::string_view name) -> std::optional<std::string> {
    if (name == "MORVANE_TALLY_REPORT_MAX_BYTES") return std::to_string(bytes);
    return std::nullopt;
  });
}

}  // namespace

int main() {
  using namespace morvane;
  constexpr std::uint64_t kAnswerBytes = 134'000'000;
  bench::AnswerServer tally({"text/xml; charset=utf-16", bench::tally_export_block(), kAnswerBytes, false});
  core::Runtime runtime;

  const double idle = bench::resident_mib();
  bench::reset_peak_resident();
  const auto start = std::chrono::steady_clock::now();
  std::string text = runtime.run(tally::send_tally_report_request("<ENVELOPE/>", "127.0.0.1", tally.port(),
                                                                  report_cap(kAnswerBytes), core::Timing{}));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = bench::peak_resident_mib() - idle;

  fmt::print("send_tally_report_request, {:.0f} MB UTF-16 answer -> {:.0f} MB of text: {:.2f} s, {:.0f} MB/s\n",
             kAnswerBytes / 1e6, text.size() / 1e6, seconds, kAnswerBytes / 1e6 / seconds);
  fmt::print("peak above idle ({:.1f} MiB, measured from VmRSS before the request to VmHWM after it): {:.1f} MiB\n",
             idle, peak);
  bench::report_goal("134 MB UTF-16 Tally answer, peak above idle", peak, bench::Better::lower,
                     1.5 * bench::mib(kAnswerBytes), " MiB");
  std::string().swap(text);
  bench::print_peak_memory();
}
