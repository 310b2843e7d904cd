#include "store/row_keys.hpp"

#include <string>

namespace morvane::store {

std::vector<core::Json> add_row_keys(std::vector<core::Json> rows, std::string_view client_id,
                                     std::string_view firm_id, bool numbered) {
  LineNumbers line_numbers;
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    row.erase("line_id");
    if (numbered) row["line_id"] = next_line_id(row, line_numbers);
    row["client_id"] = std::string(client_id);
    row["firm_id"] = std::string(firm_id);
  }
  return rows;
}

std::int64_t next_line_id(const core::Json& row, LineNumbers& line_numbers) {
  static const core::Json no_guid;
  const auto guid = row.find("guid");
  const core::Json& key = guid != row.end() ? *guid : no_guid;
  // Looked up before inserting: most guids are counted already, and an
  // insertion copies the key.
  if (const auto counted = line_numbers.find(key); counted != line_numbers.end()) return ++counted->second;
  return line_numbers[key] = 1;
}

}  // namespace morvane::store
