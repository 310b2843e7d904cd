#pragma once
// Rows of one import held as typed cells rather than JSON objects.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace morvane::store {

// Rows that share their columns, each value a cell of one of the kinds a row
// of the JSON value type holds, the texts of all cells in one buffer: a large
// import's rows cost little more than their text and two allocations a
// batch, where JSON objects cost several a value.
class RowBatch {
 public:
  class Cell {
   public:
    enum class Kind : std::uint8_t { null, boolean, integer, real, text };

    // A null cell.
    Cell() = default;
    static Cell boolean(bool value) { return Cell(Kind::boolean, value ? 1 : 0); }
    static Cell integer(std::int64_t value) { return Cell(Kind::integer, value); }
    static Cell real(double value) {
      Cell cell(Kind::real, 0);
      cell.real_ = value;
      return cell;
    }

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::null; }
    // The boolean (as 0 or 1) or the integer.
    std::int64_t integer() const { return integer_; }
    double real() const { return real_; }

   private:
    friend class RowBatch;
    Cell(Kind kind, std::int64_t value) : kind_(kind), integer_(value) {}

    Kind kind_ = Kind::null;
    union {
      std::int64_t integer_ = 0;
      double real_;
      std::size_t offset_;  // of a text in the batch's buffer
    };
    std::size_t size_ = 0;  // of a text
  };

  using Columns = std::shared_ptr<const std::vector<std::string>>;

  RowBatch() = default;
  // Rows of `columns`: distinct names, the batches of one import sharing them.
  explicit RowBatch(Columns columns);

  const std::vector<std::string>& columns() const;
  // The position of the column `name`, when there is one.
  std::optional<std::size_t> column(std::string_view name) const;
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }

  // Appends a row of null cells, a cell per column, to be set through the span
  // (until the next row is added).
  std::span<Cell> add_row();
  // A text cell of this batch, its text copied into the batch.
  Cell text(std::string_view value);

  std::span<const Cell> row(std::size_t index) const;
  std::string_view text_of(const Cell& cell) const { return std::string_view(text_).substr(cell.offset_, cell.size_); }
  // A cell as the JSON value a row holds, and a row as the object.
  core::Json json(const Cell& cell) const;
  core::Json object(std::size_t index) const;

 private:
  Columns columns_;
  std::size_t width_ = 0;
  std::size_t rows_ = 0;
  std::vector<Cell> cells_;
  std::string text_;
};

}  // namespace morvane::store
