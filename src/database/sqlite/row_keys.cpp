#include "database/sqlite/row_keys.hpp"

#include <string>

namespace morvane::database {

std::vector<core::Json> add_row_keys(std::vector<core::Json> rows, std::string_view client_id,
                                     std::string_view firm_id, bool numbered) {
  LineNumbers line_numbers;
  return add_row_keys(std::move(rows), client_id, firm_id, numbered, line_numbers);
}

std::vector<core::Json> add_row_keys(std::vector<core::Json> rows, std::string_view client_id,
                                     std::string_view firm_id, bool numbered, LineNumbers& line_numbers) {
  // Rows without a guid are numbered as one group of their own.
  const core::Json no_guid;
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    row.erase("line_id");
    if (numbered) {
      auto guid = row.find("guid");
      const core::Json& key = guid != row.end() ? *guid : no_guid;
      row["line_id"] = ++line_numbers[key];
    }
    row["client_id"] = std::string(client_id);
    row["firm_id"] = std::string(firm_id);
  }
  return rows;
}

}  // namespace morvane::database
