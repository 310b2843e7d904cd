#include "store/sql.hpp"

#include <cstdint>
#include <limits>

namespace morvane::store {

std::string quote_identifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  for (char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

void bind_json_value(SQLite::Statement& statement, int index, const core::Json& value) {
  switch (value.type()) {
    case core::Json::value_t::null:
      statement.bind(index);
      break;
    case core::Json::value_t::boolean:
      statement.bind(index, value.get<bool>() ? 1 : 0);
      break;
    case core::Json::value_t::number_integer:
      statement.bind(index, value.get<std::int64_t>());
      break;
    case core::Json::value_t::number_unsigned: {
      // SQLite integers are signed; a larger value keeps its magnitude as a float.
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        statement.bind(index, static_cast<std::int64_t>(number));
      } else {
        statement.bind(index, static_cast<double>(number));
      }
      break;
    }
    case core::Json::value_t::number_float:
      statement.bind(index, value.get<double>());
      break;
    case core::Json::value_t::string:
      statement.bindNoCopy(index, value.get_ref<const std::string&>());
      break;
    default:
      statement.bind(index, core::write_json(value));
      break;
  }
}

}  // namespace morvane::store
