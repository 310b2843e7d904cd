// A 500 MB UTF-16 answer through the Tally transport (send_tally_report_request,
// from a peer in a child process), against the same answer read from the
// same peer with bare socket reads (the baseline: what loopback and the peer
// allow), in turn, several times. Goal: received and decoded at >= 1 GB/s
// (the median run).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "answer_server.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "report.hpp"
#include "tally/transport.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Bytes received for one request, read 64 KiB at a time and dropped.
std::uint64_t read_bare(std::uint16_t port) {
  const int connection = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot reach the answer server");
  }
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  send(connection, request.data(), request.size(), MSG_NOSIGNAL);
  static char buffer[65536];
  std::uint64_t received = 0;
  for (ssize_t got; (got = recv(connection, buffer, sizeof buffer, 0)) > 0;)
    received += static_cast<std::uint64_t>(got);
  close(connection);
  return received;
}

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
  constexpr std::uint64_t kAnswerBytes = 500'000'000;
  constexpr int kRuns = 5;
  bench::AnswerServer tally({"text/xml; charset=utf-16", bench::tally_export_block(), kAnswerBytes, false});
  core::Runtime runtime;

  std::vector<double> rates, bare_rates;
  double peak = 0;
  std::size_t text_bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    const std::uint64_t bare = read_bare(tally.port());
    bare_rates.push_back(bare / 1e6 / seconds_since(start));

    const double idle = bench::resident_mib();
    bench::reset_peak_resident();
    start = Clock::now();
    std::string text = runtime.run(tally::send_tally_report_request("<ENVELOPE/>", "127.0.0.1", tally.port(),
                                                                    report_cap(kAnswerBytes), core::Timing{}));
    rates.push_back(kAnswerBytes / 1e6 / seconds_since(start));
    peak = std::max(peak, bench::peak_resident_mib() - idle);
    text_bytes = text.size();
  }

  const bench::Spread bare_rate = bench::spread_of(bare_rates);
  const bench::Spread rate = bench::spread_of(rates);
  fmt::print("bare socket reads, {:.0f} MB: {:.0f} MB/s (runs {:.0f}-{:.0f}) (baseline)\n", kAnswerBytes / 1e6,
             bare_rate.median, bare_rate.low, bare_rate.high);
  fmt::print(
      "send_tally_report_request, {:.0f} MB UTF-16 answer -> {:.0f} MB of text: {:.0f} MB/s ({:.2f} x the "
      "baseline)\n",
      kAnswerBytes / 1e6, text_bytes / 1e6, rate.median, rate.median / bare_rate.median);
  fmt::print("peak above idle: {:.1f} MiB\n", peak);
  bench::report_goal("500 MB Tally answer, received and decoded at", rate, bench::Better::higher, 1000, " MB/s");
  bench::print_peak_memory();
}
