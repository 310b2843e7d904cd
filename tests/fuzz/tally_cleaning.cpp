// Tally's answer to a table export, cleaned into records.

#include "fuzz_input.hpp"
#include "tally/cleaning.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::tally::clean_tally_response(morvane::fuzz::as_text(data, size));
  return 0;
}
