// A dashboard read-back (the body of get_trial_balance_data) against a peer
// (a child process) whose every answer is 200 MB of JSON lines in chunks: the
// availability test reads none of it, and the read-back stops at its cap's
// default (50 MB). The answer, the time to it, and the process's peak
// resident memory above its size just before the read-back. Goal: peak <=
// cap + 32 MB. Also prints what stays resident once the answer is in.

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "answer_server.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "report.hpp"
#include "reports/read_back.hpp"

int main() {
  using namespace morvane;
  constexpr std::uint64_t kAnswerBytes = 200'000'000;
  constexpr double kCapBytes = 50'000'000;  // the default of MORVANE_READ_BACK_MAX_BYTES
  std::string lines;
  for (int i = 0; lines.size() < 1024 * 1024; ++i) {
    lines += fmt::format(R"({{"json_data":"{{\"ledger\":\"Party {} & Sons\",\"closing\":{}.50}}"}})", i, i % 100'000);
    lines += '\n';
  }
  bench::AnswerServer analytics({"application/json; charset=UTF-8", lines, kAnswerBytes, true});
  setenv("CLICKHOUSE_URL", analytics.url().c_str(), 1);
  unsetenv("MORVANE_READ_BACK_MAX_BYTES");
  core::Runtime runtime;

  const double idle = bench::resident_mib();
  bench::reset_peak_resident();
  const auto start = std::chrono::steady_clock::now();
  const analytics::Context context{core::Settings::environment(), core::Timing{}, core::system_clock()};
  const auto answer = runtime.run(reports::read_back(
      context, {"tally_trial_balance", "trial balance", "No trial balance data found", "found"}, "c", "f"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = bench::peak_resident_mib() - idle;
  const double kept = bench::resident_mib() - idle;

  fmt::print("read-back, {:.0f} MB answer: {:.2f} s to \"{}\"\n", kAnswerBytes / 1e6, seconds, answer.message);
  fmt::print("peak above idle ({:.1f} MiB): {:.1f} MiB; still resident after the answer: {:.1f} MiB\n", idle, peak,
             kept);
  bench::report_goal("read-back of a 200 MB answer stops at the cap",
                     answer.message.find("MORVANE_READ_BACK_MAX_BYTES") != std::string::npos ? 1 : 0,
                     bench::Better::higher, 1, "");
  bench::report_goal("read-back of a 200 MB answer, peak above idle", peak, bench::Better::lower,
                     bench::mib(kCapBytes + 32e6), " MiB");
  bench::print_peak_memory();
}
