/*
 * Keeps the cells of all rows back to back in one vector and their text in one string. add_row
 * extends the vector, the caller fills the new cells, and row, json and object read them back. A
 * text cell holds only an offset and a size, so it has meaning only with the batch that made it.
 */
#include "store/row_batch.hpp"

#include <algorithm>
#include <utility>

namespace morvane::store {

// width_ reads the member because the argument is already moved from, so columns_ must stay
// declared before it. The pointer must not be null.
RowBatch::RowBatch(Columns columns) : columns_(std::move(columns)), width_(columns_->size()) {}

const std::vector<std::string>& RowBatch::columns() const {
  static const std::vector<std::string> none;
  return columns_ ? *columns_ : none;
}

std::optional<std::size_t> RowBatch::column(std::string_view name) const {
  const auto& names = columns();
  const auto found = std::ranges::find(names, name);
  if (found == names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - names.begin());
}

std::span<RowBatch::Cell> RowBatch::add_row() {
  // With width 3 and two rows held, this grows 6 cells to 9 and returns the last 3.
  cells_.resize(cells_.size() + width_);
  ++rows_;
  return std::span(cells_).subspan(cells_.size() - width_);
}

RowBatch::Cell RowBatch::text(std::string_view value) {
  Cell cell(Cell::Kind::text, 0);
  // An offset stays valid when a later append moves the buffer; a pointer would not.
  cell.offset_ = text_.size();
  cell.size_ = value.size();
  text_.append(value);
  return cell;
}

std::span<const RowBatch::Cell> RowBatch::row(std::size_t index) const {
  return std::span(cells_).subspan(index * width_, width_);
}

core::Json RowBatch::json(const Cell& cell) const {
  switch (cell.kind()) {
    case Cell::Kind::null:
      return nullptr;
    case Cell::Kind::boolean:
      return cell.integer() != 0;
    case Cell::Kind::integer:
      return cell.integer();
    case Cell::Kind::real:
      return cell.real();
    case Cell::Kind::text:
      return std::string(text_of(cell));
  }
  return nullptr;
}

core::Json RowBatch::object(std::size_t index) const {
  core::Json object = core::Json::object();
  const auto cells = row(index);
  for (std::size_t column = 0; column < width_; ++column) object[(*columns_)[column]] = json(cells[column]);
  return object;
}

}  // namespace morvane::store
