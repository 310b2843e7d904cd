// Tally's answer to the AlterID request.

#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "tally/import_command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    morvane::tally::read_alter_ids(morvane::fuzz::as_text(data, size));
  } catch (const morvane::core::Error&) {
    // An empty answer.
  }
  return 0;
}
