#pragma once
// Rows of an imported table, from the cleaned export answer.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "store/row_batch.hpp"

namespace morvane::tally {

// One column name per element of a table's `fields` list, in list order: the
// element's `name` text, else "unknown". Empty when `fields` is no list.
std::vector<std::string> collect_field_names(const core::Json& fields);

// One column type per element of `fields`: the element's `type` text, else
// "text". Empty when `fields` is no list.
std::vector<std::string> collect_field_types(const core::Json& fields);

// Converts `row_text`: a header line of TAB-separated column names, then one
// record per CR LF-separated line with TAB-separated cells, cell k belonging
// to column k. Gives one object per non-empty record line, keyed by the
// trimmed column names (a blank name drops its column), each cell converted
// by the type at its position, plus `client_id` when no column carries it.
// A cell of the single character U+00F1 counts as empty. Tables trn_accounting,
// trn_bill and trn_inventory_accounting always get an `amount`, trn_inventory
// a `quantity` (empty or unreadable: 0.0), and mst_uom rows an
// `is_simple_unit` (true) when they have none; so do the same tables named
// with the prefix raw_ (raw_trn_accounting, ...). Never fails.
std::vector<core::Json> parse_export_rows(std::string_view row_text, std::string_view table_name,
                                          const std::vector<std::string>& types, std::string_view client_id);

// parse_export_rows a record line at a time, into typed cells: the header
// line read once, then add() for each non-empty record line appends the row
// parse_export_rows gives, its keys the columns, their values the cells.
class ExportRowReader {
 public:
  // How a column's cells are read, by its type.
  enum class Kind { text, date, floating, integer, unrecognised };

  ExportRowReader(std::string_view header, std::string_view table_name, const std::vector<std::string>& types,
                  std::string_view client_id);
  // The keys of every row, in ascending order.
  const store::RowBatch::Columns& columns() const { return names_; }
  // `rows` holds rows of columns().
  void add(std::string_view line, store::RowBatch& rows);

 private:
  // Where a key's value comes from: a cell of the line, or the same value in
  // every row (the client id, the per-table rules' defaults).
  enum class Source { cell, client_id, fixed };
  struct Column {
    Source source;
    std::size_t position;  // of the cell
    Kind kind;
    bool required;
    store::RowBatch::Cell fixed;
  };

  store::RowBatch::Columns names_;
  std::vector<Column> columns_;
  std::string client_id_;
  std::vector<std::string_view> cells_;
};

}  // namespace morvane::tally
