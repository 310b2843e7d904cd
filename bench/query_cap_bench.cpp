// run_query against a peer (a child process) that answers 200 MB of
// tab-separated rows in chunks, as ClickHouse does, with the cap at its
// default (100 MB): the cap's error, the time to it, and the process's peak
// resident memory above its size just before the query. Goal: peak <= cap +
// 32 MB. Also prints what stays resident once the error is in.

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "analytics/query.hpp"
#include "answer_server.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "report.hpp"

int main() {
  using namespace morvane;
  constexpr std::uint64_t kAnswerBytes = 200'000'000;
  constexpr double kCapBytes = 100'000'000;  // the default of MORVANE_QUERY_MAX_BYTES
  std::string rows = "id\tname\tamount\n";
  for (int i = 0; rows.size() < 1024 * 1024; ++i)
    rows += fmt::format("{}\tParty {} & Sons\t{}.50\n", i, i, i % 100'000);
  bench::AnswerServer analytics({"text/tab-separated-values; charset=UTF-8", rows, kAnswerBytes, true});
  setenv("CLICKHOUSE_URL", analytics.url().c_str(), 1);
  unsetenv("MORVANE_QUERY_MAX_BYTES");
  core::Runtime runtime;

  const double idle = bench::resident_mib();
  bench::reset_peak_resident();
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  try {
    const analytics::Context context{core::Settings::environment(), core::Timing{}, core::system_clock()};
    runtime.run(analytics::run_query(context, {"SELECT * FROM morvane_tally.big"}));
  } catch (const core::Error& failure) {
    error = failure.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = bench::peak_resident_mib() - idle;
  const double kept = bench::resident_mib() - idle;

  fmt::print("run_query, {:.0f} MB answer: {:.2f} s to \"{}\"\n", kAnswerBytes / 1e6, seconds, error);
  fmt::print("peak above idle ({:.1f} MiB): {:.1f} MiB; still resident after the error: {:.1f} MiB\n", idle, peak,
             kept);
  bench::report_goal("run_query of a 200 MB answer stops at the cap", error.find("LIMIT") != std::string::npos ? 1 : 0,
                     bench::Better::higher, 1, "");
  bench::report_goal("run_query of a 200 MB answer, peak above idle", peak, bench::Better::lower,
                     bench::mib(kCapBytes + 32e6), " MiB");
  bench::print_peak_memory();
}
