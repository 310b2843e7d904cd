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
#include "database/sqlite/db_pool.hpp"
#include "report.hpp"
#include "reports/report_run.hpp"
#include "seam/services.hpp"
#include "tally/demo_company.hpp"
#include "tally/tally_standin.hpp"

namespace {

using namespace morvane;

constexpr int kRuns = 7;

// The report requests among what Tally received: not the status probes and
// not the company check.
std::vector<std::string> report_requests(const std::vector<std::string>& received) {
  std::vector<std::string> kept;
  for (const auto& text : received) {
    if (text.find("<ID>Status</ID>") == std::string::npos && text.find("<ID>MyReport</ID>") == std::string::npos) {
      kept.push_back(text);
    }
  }
  return kept;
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
  database::LocalStore store(settings);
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
  const std::vector<std::string> requests = report_requests(tally.requests());
  if (requests.size() != 12) {
    fmt::print(stderr, "expected 12 report requests, Tally received {}\n", requests.size());
    return 1;
  }

  // The twelve requests as the run sends them, without anything around them.
  std::size_t received = 0;
  const auto twelve_requests = [&] {
    received = 0;
    for (const auto& text : requests) {
      core::http::Request post{.method = "POST",
                               .url = tally.url(),
                               .headers = {{"Content-Type", "text/xml;charset=utf-16"}},
                               .body = core::utf8_to_utf16le(text)};
      received += runtime.run(core::http::request(std::move(post), std::chrono::seconds(60))).body.size();
    }
  };
  const auto full_run = [&] {
    core::out::Capture quiet;
    runtime.run(reports::import_tally_report_data(services, request));
  };
  const auto [run_median, plain_median] = bench::alternating_medians(kRuns, full_run, twelve_requests);
  fmt::print("full report run of the demo company ({} of 12 reports extracted, {:.1f} MB of answers): run {:.3f} s, "
             "the twelve requests alone {:.3f} s, medians of {} runs\n",
             extracted, received / 1e6, run_median, plain_median, kRuns);
  bench::report_goal("full report run against its twelve requests alone", run_median / plain_median,
                     bench::Better::lower, 1.3, " x");
  std::filesystem::remove_all(home);
  bench::print_peak_memory();
}
