// Tally's answer to the company check. The first line is the company asked
// for (empty: the active company); the rest is the answer.

#include <string>

#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "tally/company.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [company, answer] = morvane::fuzz::first_line(morvane::fuzz::as_text(data, size));
  try {
    morvane::tally::read_company_answer(std::string(answer), company);
  } catch (const morvane::core::Error&) {
    // Tally does not have the company open, or the answer names another.
  }
  return 0;
}
