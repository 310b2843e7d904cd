// The analytics client's readers of the server's answer bodies: JSON lines
// (every JSONEachRow answer, and the report read-back's one row with the
// stored report inside it, written out again as the command answers it),
// and the tab-separated answer of the table probe, which only asks whether
// the server listed anything.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analytics/client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_input.hpp"
#include "reports/read_back.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const std::string_view body = fuzz::as_text(data, size);
  static_cast<void>(core::trim_unicode(body).empty());
  const std::vector<core::Json> rows = analytics::parse_json_lines(body);
  const reports::ReadBack report{"trial_balance", "trial balance", "none stored", "found"};
  static_cast<void>(core::write_json(reports::read_back_answer(report, rows)));
  return 0;
}
