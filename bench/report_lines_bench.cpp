// Report parsers against hostile answers: a 10 MB statistics answer whose
// name line is repeated tags, and a 10 MB profit and loss answer whose amount
// line is one grouped figure of millions of commas. Each parse must stay
// linear in the answer: at least 100 MB/s, with its peak memory beside it.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/out.hpp"
#include "report.hpp"
#include "reports/pipeline.hpp"
#include "reports/profit_loss.hpp"
#include "reports/statistics.hpp"

namespace {

using namespace morvane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBytes = 10'000'000;
constexpr double kGoalMegabytesPerSecond = 100;
constexpr int kRuns = 5;

// `head`, then `unit` repeated until the text is some `bytes` long, then `tail`.
std::string repeated_line(std::string_view head, std::string_view unit, std::string_view tail, std::size_t bytes) {
  std::string text(head);
  text.reserve(bytes + tail.size() + unit.size());
  while (text.size() + tail.size() < bytes) text.append(unit);
  return text.append(tail);
}

void parser_goal(std::string_view what, const std::string& answer, reports::ReportKeys (*parse)(std::string_view)) {
  std::vector<double> rates;
  const double before = bench::resident_mib();
  bench::reset_peak_resident();
  for (int run = 0; run < kRuns; ++run) {
    core::out::Capture quiet;  // the parser's progress lines
    const auto start = Clock::now();
    parse(answer);
    rates.push_back(answer.size() / 1e6 / std::chrono::duration<double>(Clock::now() - start).count());
  }
  const bench::Spread rate = bench::spread_of(rates);
  fmt::print("{}, {:.1f} MB answer: {:.0f} MB/s (median of {}); resident before {:.1f} MiB, peak {:.1f} MiB\n", what,
             answer.size() / 1e6, rate.median, kRuns, before, bench::peak_resident_mib());
  bench::report_goal(fmt::format("{} speed", what), rate, bench::Better::higher, kGoalMegabytesPerSecond, " MB/s");
}

}  // namespace

int main() {
  const std::string statistics = repeated_line("<ENVELOPE>\n<STATNAME>", "<STATNAME></STATNAME>",
                                               "Payment</STATNAME>\n<STATVALUE>\n<STATDIRECT>12</STATDIRECT>\n"
                                               "</STATVALUE>\n</ENVELOPE>\n",
                                               kBytes);
  parser_goal("statistics parser, a name line of repeated tags", statistics,
              &reports::statistics::parse_statistics_xml);

  // Grouped the Indian way: "0,00,00,...,000.50".
  const std::string profit_loss = repeated_line(
      "<ENVELOPE>\n<DSPACCNAME>\n<DSPDISPNAME>Sales Accounts</DSPDISPNAME>\n</DSPACCNAME>\n<BSAMT>\n<BSMAINAMT>0",
      ",00", ",000.50 Cr</BSMAINAMT>\n</BSAMT>\n</ENVELOPE>\n", kBytes);
  parser_goal("profit and loss parser, an amount of grouped figures", profit_loss,
              &reports::profit_loss::parse_profit_loss_xml);
  bench::print_peak_memory();
}
