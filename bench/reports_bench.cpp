// Report extraction: the balance sheet parser on a 50 MB answer (its speed,
// and its peak memory against the answer's size), and one trial balance of
// 20,000 accounts extracted end to end against the least the same work
// needs: a plain GET of the same answer plus one SQLite insert of the data
// object's JSON text under the local store's journal settings, in pairs of
// runs after a few that warm both up (threads, heap, caches), each going
// first in every other pair, each run against the one beside it. Goal: the
// median of those ratios at most 1.2 x, in every run of this benchmark (a
// single pair is decided by whichever side meets a scheduling delay or a
// checkpoint of the write-ahead log: the pairs spread over 0.2-3 x).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "peer_server.hpp"
#include "report.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/trial_balance.hpp"
#include "seam/services.hpp"
#include "store/db_pool.hpp"
#include "support/utf16.hpp"

namespace {

using namespace morvane;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double mib_of(std::size_t bytes) { return bytes / (1024.0 * 1024.0); }

// A balance sheet in Tally's layout: groups, each with ledger blocks.
std::string balance_sheet_answer(std::size_t bytes) {
  std::string text = "<ENVELOPE>\n";
  for (std::size_t group = 0; text.size() < bytes; ++group) {
    const bool asset = group % 2 == 0;
    text += fmt::format(
        "<DSPACCNAME>\n<DSPDISPNAME>{} {}</DSPDISPNAME>\n</DSPACCNAME>\n<BSAMT>\n<BSSUBAMT></BSSUBAMT>\n"
        "<BSMAINAMT>{}25,000.00</BSMAINAMT>\n</BSAMT>\n",
        asset ? "Current Assets" : "Capital Account", group, asset ? "-" : "");
    for (int ledger = 0; ledger < 10; ++ledger) {
      text += fmt::format(
          "<BSNAME>\n<DSPACCNAME>\n<DSPDISPNAME>Ledger {}-{}</DSPDISPNAME>\n</DSPACCNAME>\n</BSNAME>\n"
          "<BSAMT>\n<BSSUBAMT>{}2,500.00</BSSUBAMT>\n<BSMAINAMT></BSMAINAMT>\n</BSAMT>\n",
          group, ledger, asset ? "-" : "");
    }
  }
  return text + "</ENVELOPE>\n";
}

std::string trial_balance_answer(int accounts) {
  std::string text = "<ENVELOPE>\n";
  for (int i = 0; i < accounts; ++i) {
    text += fmt::format(
        "<DSPACCNAME>\n<DSPDISPNAME>Account {}</DSPDISPNAME>\n</DSPACCNAME>\n<DSPACCINFO>\n<DSPCLDRAMT>\n"
        "<DSPCLDRAMTA>-{}.50</DSPCLDRAMTA>\n</DSPCLDRAMT>\n<DSPCLCRAMT>\n<DSPCLCRAMTA></DSPCLCRAMTA>\n</DSPCLCRAMT>\n"
        "</DSPACCINFO>\n",
        i, i);
  }
  return text + "</ENVELOPE>\n";
}

void parser_benchmark() {
  constexpr std::size_t kBytes = 50'000'000;
  std::string answer = balance_sheet_answer(kBytes);
  const double answer_mib = mib_of(answer.size());
  const double before = bench::resident_mib();
  bench::reset_peak_resident();
  const auto start = Clock::now();
  reports::ReportKeys parsed;
  {
    core::out::Capture quiet;  // the parser's fallback lines, if any
    parsed = reports::balance_sheet::parse_balance_sheet_xml(answer);
  }
  const double seconds = seconds_since(start);
  const double peak = bench::peak_resident_mib();
  std::size_t written = 0;
  for (const auto& [key, text] : parsed.written) written += text.size();
  fmt::print("balance sheet parser, {:.1f} MB answer, {:.1f} MB written: {:.2f} s, {:.0f} MB/s\n", answer.size() / 1e6,
             written / 1e6, seconds, answer.size() / 1e6 / seconds);
  fmt::print("resident before the parse {:.1f} MiB (the answer {:.1f} MiB), peak during it {:.1f} MiB\n", before,
             answer_mib, peak);
  bench::report_goal("balance sheet parser peak memory, in answers", (peak - before + answer_mib) / answer_mib,
                     bench::Better::lower, 2, " x");
}

void extraction_benchmark() {
  const std::string answer = trial_balance_answer(20'000);
  // Tally: a short answer to the status probe, the trial balance to the report request.
  standins::PeerServer tally([&](const core::http::ServerRequest& request) {
    standins::PeerResponse response;
    response.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    const bool report =
        request.method == "GET" || test::utf16le_to_utf8(request.body).find("Trial Balance") != std::string::npos;
    response.body = report ? answer : "<RESPONSE>Running</RESPONSE>";
    return response;
  });
  const auto home = std::filesystem::temp_directory_path() / fmt::format("reports-bench-{}", ::getpid());
  std::filesystem::create_directories(home);
  const std::string tally_address = fmt::format("127.0.0.1:{}", tally.port());
  // The analytics server does not answer: the copy is the quick "pending" branch.
  const std::string unreachable = "http://127.0.0.1:1";
  core::Settings settings([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    if (name == "MORVANE_TALLY_ADDRESS") return tally_address;
    if (name == "CLICKHOUSE_URL") return unreachable;
    return std::nullopt;
  });
  store::LocalStore store(settings);
  core::Runtime runtime;
  const seam::Services services{store, runtime, core::system_clock(), settings, core::Timing{}};
  const reports::TrialBalanceRequest request{"client", "Acme", "firm", std::nullopt, std::nullopt};

  // A first run creates the database and its table, as any earlier extraction would have.
  std::string data;
  {
    core::out::Capture quiet;
    data = runtime.run(reports::trial_balance::extract_trial_balance(services, request)).data->text;
  }
  SQLite::Database baseline((home / "baseline.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // The journal and syncing the local store uses: a commit that waits for the disk would flatter the extraction.
  baseline.exec("PRAGMA journal_mode = WAL");
  baseline.exec("PRAGMA synchronous = NORMAL");
  baseline.exec("CREATE TABLE report (data TEXT)");
  std::size_t received = 0;
  const auto plain_run = [&] {
    const auto got = runtime.run(core::http::request({"GET", tally.url(), {}, {}}, std::chrono::seconds(60)));
    SQLite::Statement insert(baseline, "INSERT INTO report (data) VALUES (?)");
    insert.bind(1, data);
    insert.exec();
    received = got.body.size();
  };
  const auto extraction_run = [&] {
    core::out::Capture quiet;
    runtime.run(reports::trial_balance::extract_trial_balance(services, request));
  };
  constexpr int kRuns = 31;
  constexpr int kWarmUpRuns = 3;
  bench::alternating_runs(kWarmUpRuns, extraction_run, plain_run);
  // Each goes first in every other pair, so that neither always meets what the other left behind.
  const std::function<void()> steps[] = {extraction_run, plain_run};
  std::vector<double> extraction_times, plain_times;
  for (int run = 0; run < kRuns; ++run) {
    const int first = run % 2;
    const auto [first_times, second_times] = bench::alternating_runs(1, steps[first], steps[1 - first]);
    extraction_times.push_back(first == 0 ? first_times[0] : second_times[0]);
    plain_times.push_back(first == 0 ? second_times[0] : first_times[0]);
  }

  // Where the extraction's time goes beyond the transfer: the parse, which writes the data object's text.
  std::vector<double> parse_times;
  for (int run = 0; run < kRuns; ++run) {
    core::out::Capture quiet;
    const auto start = Clock::now();
    reports::trial_balance::parse_trial_balance_xml(answer);
    parse_times.push_back(seconds_since(start));
  }
  const auto parse = bench::spread_of(parse_times);
  fmt::print("of which the parse {:.4f} s (runs {:.4f}-{:.4f})\n", parse.median, parse.low, parse.high);

  const auto extraction = bench::spread_of(extraction_times), plain = bench::spread_of(plain_times);
  fmt::print(
      "trial balance of 20,000 accounts ({:.1f} MB answer, {:.1f} MB data): extraction {:.4f} s (runs "
      "{:.4f}-{:.4f}), GET and one insert {:.4f} s (runs {:.4f}-{:.4f}) ({} bytes), medians of {} runs\n",
      answer.size() / 1e6, data.size() / 1e6, extraction.median, extraction.low, extraction.high, plain.median,
      plain.low, plain.high, received, kRuns);
  bench::report_goal("trial balance extraction against GET + insert",
                     bench::ratio_spread(extraction_times, plain_times), bench::Better::lower, 1.2, " x");
  std::filesystem::remove_all(home);
}

}  // namespace

int main() {
  parser_benchmark();
  extraction_benchmark();
  bench::print_peak_memory();
}
