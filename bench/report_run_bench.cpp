// The full report run against the Tally stand-in's demo company, with the
// analytics server offline (each report's quick "pending" branch), against
// the least the same work needs: the twelve report requests sent as plain
// HTTP requests, their answers received and dropped. Both ask the same
// stand-in for the same answers, so Tally's own time is in both; the ratio
// is what the run adds (probes, company check, parses, local saves).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "report.hpp"
#include "reports/report_run.hpp"
#include "seam/services.hpp"
#include "store/db_pool.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace {

using namespace morvane;

constexpr int kRuns = 15;

// What Tally received, parted into the report requests and the rest (the
// status probes and the company check).
struct Received {
  std::vector<std::string> reports;
  std::vector<std::string> others;
};

Received part(const std::vector<std::string>& received) {
  Received parted;
  for (const auto& text : received) {
    const bool other =
        text.find("<ID>Status</ID>") != std::string::npos || text.find("<ID>MyReport</ID>") != std::string::npos;
    (other ? parted.others : parted.reports).push_back(text);
  }
  return parted;
}

}  // namespace

int main() {
  standins::TallyStandin tally;
  standins::add_demo_company(tally, 1);
  const auto home = std::filesystem::temp_directory_path() / fmt::format("report-run-bench-{}", ::getpid());
  std::filesystem::create_directories(home);
  const std::string tally_address = fmt::format("127.0.0.1:{}", tally.port());
  core::Settings settings([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    if (name == "MORVANE_TALLY_ADDRESS") return tally_address;
    if (name == "CLICKHOUSE_URL") return std::string("http://127.0.0.1:1");
    return std::nullopt;
  });
  store::LocalStore store(settings);
  core::Runtime runtime;
  const seam::Services services{store, runtime, core::system_clock(), settings, core::Timing{}};
  const tally::ImportRequest request{"client", std::string(standins::kDemoCompany), "firm"};

  // A first run creates the database and the report tables, as an earlier run would have.
  core::Json first;
  {
    core::out::Capture quiet;
    first = runtime.run(reports::import_tally_report_data(services, request));
  }
  std::size_t extracted = 0;
  for (const auto& step : first["reports"]) extracted += step["success"].get<bool>() ? 1 : 0;
  const Received received_texts = part(tally.requests());
  if (received_texts.reports.size() != 12) {
    fmt::print(stderr, "expected 12 report requests, Tally received {}\n", received_texts.reports.size());
    return 1;
  }

  // Requests as the run sends them, without anything around them; the bytes received.
  const auto send = [&](const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const auto& text : texts) {
      core::http::Request post{.method = "POST",
                               .url = tally.url(),
                               .headers = {{"Content-Type", "text/xml;charset=utf-16"}},
                               .body = core::utf8_to_utf16le(text)};
      bytes += runtime.run(core::http::request(std::move(post), std::chrono::seconds(60))).body.size();
    }
    return bytes;
  };
  std::size_t received = 0;
  const auto twelve_requests = [&] { received = send(received_texts.reports); };
  const auto full_run = [&] {
    core::out::Capture quiet;
    runtime.run(reports::import_tally_report_data(services, request));
  };
  const auto [run_median, plain_median] = bench::alternating_medians(kRuns, full_run, twelve_requests);
  // Where the run's time goes beyond the twelve answers: its other requests to Tally.
  std::vector<double> other_times;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    send(received_texts.others);
    other_times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  fmt::print("of which its other {} requests to Tally (status probes, company check) {:.3f} s\n",
             received_texts.others.size(), bench::median(other_times));
  fmt::print(
      "full report run of the demo company ({} of 12 reports extracted, {:.1f} MB of answers): run {:.3f} s, "
      "the twelve requests alone {:.3f} s, medians of {} runs\n",
      extracted, received / 1e6, run_median, plain_median, kRuns);
  bench::report_goal("full report run against its twelve requests alone", run_median / plain_median,
                     bench::Better::lower, 1.3, " x");
  std::filesystem::remove_all(home);
  bench::print_peak_memory();
}
