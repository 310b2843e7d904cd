/*
 * Stamps rows with their owner and numbers them within their guid. add_row_keys starts counting
 * afresh on each call, while a caller of next_line_id can keep its own map across batches, as
 * TableRowsWriter does.
 */
#include "store/row_keys.hpp"

#include <string>

namespace morvane::store {

std::vector<core::Json> add_row_keys(std::vector<core::Json> rows, std::string_view client_id, std::string_view firm_id,
                                     bool numbered) {
  LineNumbers line_numbers;
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    // Removed even when no number is put in its place.
    row.erase("line_id");
    if (numbered) row["line_id"] = next_line_id(guid_of(row), line_numbers);
    row["client_id"] = std::string(client_id);
    row["firm_id"] = std::string(firm_id);
  }
  return rows;
}

const core::Json& guid_of(const core::Json& row) {
  // Static, so that the returned reference outlives the call.
  static const core::Json no_guid;
  const auto guid = row.find("guid");
  return guid != row.end() ? *guid : no_guid;
}

std::int64_t next_line_id(const core::Json& guid, LineNumbers& line_numbers) {
  // Looked up before inserting: most guids are counted already, and an
  // insertion copies the key.
  if (const auto counted = line_numbers.find(guid); counted != line_numbers.end()) return ++counted->second;
  // Rows with guids A, B, A get 1, 1, 2.
  return line_numbers[guid] = 1;
}

}  // namespace morvane::store
