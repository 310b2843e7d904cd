// Cleaning a large table export: clean_tally_response's throughput on a
// ~60 MB answer laid out as Tally writes it (one element a line, indented,
// 12 F elements an object). No goal; the figure is for comparing changes.

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "report.hpp"

#include "tally/cleaning.hpp"

namespace {

constexpr std::size_t kAnswerBytes = 60'000'000;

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
  double best = 1e9;
  std::size_t cleaned_size = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string cleaned = morvane::tally::clean_tally_response(answer);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cleaned_size = cleaned.size();
  }
  const double megabytes = static_cast<double>(answer.size()) / 1e6;
  fmt::print("clean_tally_response, {:.1f} MB answer -> {:.1f} MB: {:.3f} s, {:.0f} MB/s (best of 5)\n", megabytes,
             static_cast<double>(cleaned_size) / 1e6, best, megabytes / best);
  morvane::bench::print_peak_memory();
}
