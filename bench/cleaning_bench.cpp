// Cleaning a large table export: the throughput of clean_tally_response on a
// ~60 MB answer laid out as Tally writes it (one element a line, indented,
// 12 F elements an object), and of ResponseCleaner on the same answer fed in
// pieces as an import cleans it while it arrives; each the median of several
// runs. Goal: 1 GB/s each. The whole answer's figure includes its fresh 27 MB
// result's page faults.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "report.hpp"

#include "tally/cleaning.hpp"

namespace {

constexpr std::size_t kAnswerBytes = 60'000'000;
constexpr std::size_t kPieceBytes = 1 << 20;

std::string make_answer() {
  std::string answer = "<ENVELOPE>\r\n";
  answer.reserve(kAnswerBytes + 1000);
  for (int i = 0; answer.size() < kAnswerBytes; ++i) {
    const std::string fields[12] = {
        fmt::format("{:08x}-1b2c-4d5e-8f90-{:012x}", i / 4, i),
        std::to_string(1000 + i),
        fmt::format("Party {} &amp; Sons", i),
        i % 3 == 0 ? "Sundry Debtors" : "Sundry Creditors",
        fmt::format("{}.{:02}", i % 100'000, i % 100),
        fmt::format("-{}.50", i % 7'000),
        i % 5 == 0 ? "" : fmt::format("27AAAPL{:04}C1Z5", i % 10'000),
        "Maharashtra",
        i % 2 == 0 ? "Yes" : "No",
        std::to_string(i % 90),
        "18",
        fmt::format("{}{:02}{:02}", 2024, i % 12 + 1, i % 28 + 1),
    };
    for (int f = 0; f < 12; ++f) {
      answer += fmt::format("  <F{0:02}>{1}</F{0:02}>\r\n", f + 1, fields[f]);
    }
  }
  answer += "</ENVELOPE>\r\n";
  return answer;
}

}  // namespace

int main() {
  const std::string answer = make_answer();
  const double megabytes = static_cast<double>(answer.size()) / 1e6;
  constexpr int kRuns = 7;
  std::vector<double> whole, pieces;
  std::size_t cleaned_size = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    const std::string cleaned = morvane::tally::clean_tally_response(answer);
    whole.push_back(megabytes / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cleaned_size = cleaned.size();

    // The same answer in pieces, as an import cleans it while it arrives.
    std::string piece;
    start = std::chrono::steady_clock::now();
    morvane::tally::ResponseCleaner cleaner;
    for (std::size_t at = 0; at < answer.size(); at += kPieceBytes) {
      piece.clear();
      cleaner.feed(std::string_view(answer).substr(at, kPieceBytes), piece);
    }
    cleaner.finish(piece);
    pieces.push_back(megabytes / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  using morvane::bench::Better;
  const morvane::bench::Spread whole_rate = morvane::bench::spread_of(whole);
  const morvane::bench::Spread pieces_rate = morvane::bench::spread_of(pieces);
  fmt::print("clean_tally_response, {:.1f} MB answer -> {:.1f} MB: {:.0f} MB/s (median of {})\n", megabytes,
             static_cast<double>(cleaned_size) / 1e6, whole_rate.median, kRuns);
  fmt::print("ResponseCleaner, the same answer in {} KiB pieces: {:.0f} MB/s (median of {})\n", kPieceBytes / 1024,
             pieces_rate.median, kRuns);
  morvane::bench::report_goal("clean_tally_response", whole_rate, Better::higher, 1000, " MB/s");
  morvane::bench::report_goal("ResponseCleaner in pieces", pieces_rate, Better::higher, 1000, " MB/s");
  morvane::bench::print_peak_memory();
}
