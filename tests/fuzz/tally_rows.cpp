// The rows of a cleaned table export. The first line names the table and the
// column types, TAB-separated ("raw_trn_accounting\ttext\tamount"); the rest
// is the row text: the header of column names, then the records.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "fuzz_input.hpp"
#include "tally/export_rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = morvane::fuzz::as_text(data, size);
  const auto [setting, row_text] = morvane::fuzz::first_line(input);
  const auto tab = setting.find('\t');
  const std::string_view table = setting.substr(0, tab);
  std::vector<std::string> types;
  for (auto rest = tab == std::string_view::npos ? std::string_view() : setting.substr(tab + 1); !rest.empty();) {
    const auto next = rest.find('\t');
    types.emplace_back(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  // The rows go on to the local store and the analytics upload as JSON.
  for (const auto& row : morvane::tally::parse_export_rows(row_text, table, types, "client")) {
    morvane::fuzz::check_written_json(input, morvane::core::write_json(row));
  }
  return 0;
}
