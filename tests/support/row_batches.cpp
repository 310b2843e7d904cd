#include "support/row_batches.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace morvane::test {

namespace {

using Cell = store::RowBatch::Cell;

Cell cell_of(const core::Json& value, store::RowBatch& batch) {
  switch (value.type()) {
    case core::Json::value_t::null:
      return Cell();
    case core::Json::value_t::boolean:
      return Cell::boolean(value.get<bool>());
    case core::Json::value_t::number_integer:
      return Cell::integer(value.get<std::int64_t>());
    case core::Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Cell::integer(static_cast<std::int64_t>(number));
      }
      return Cell::real(static_cast<double>(number));
    }
    case core::Json::value_t::number_float:
      return Cell::real(value.get<double>());
    case core::Json::value_t::string:
      return batch.text(value.get_ref<const std::string&>());
    default:
      return batch.text(core::write_json(value));
  }
}

}  // namespace

store::RowBatch row_batch(const core::Json& rows) {
  auto columns = std::make_shared<std::vector<std::string>>();
  for (const auto& row : rows) {
    for (const auto& [key, value] : row.get_ref<const core::Json::object_t&>()) {
      if (std::ranges::find(*columns, key) == columns->end()) columns->push_back(key);
    }
  }
  store::RowBatch batch(std::move(columns));
  for (const auto& row : rows) {
    const auto cells = batch.add_row();
    for (const auto& [key, value] : row.get_ref<const core::Json::object_t&>()) {
      cells[*batch.column(key)] = cell_of(value, batch);
    }
  }
  return batch;
}

}  // namespace morvane::test
