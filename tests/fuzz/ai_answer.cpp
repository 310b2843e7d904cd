// The AI service's answer: its status and body read for the commentary's
// text. The first input byte picks the status; the rest is the body.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ai_insights/client.hpp"
#include "core/http.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  if (size == 0) return 0;
  static constexpr std::array<unsigned, 8> kStatuses{200, 201, 299, 199, 300, 400, 429, 529};
  core::http::Response response;
  response.status = kStatuses[data[0] % kStatuses.size()];
  response.headers = {{"content-type", "application/json"}};
  response.body = fuzz::as_text(data + 1, size - 1);
  try {
    static_cast<void>(ai_insights::read_ai_answer(response));
  } catch (const std::exception&) {
    // Not a commentary: the command rejects the call with the text.
  }
  return 0;
}
