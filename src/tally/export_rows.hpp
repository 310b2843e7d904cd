#pragma once
// Rows of an imported table, from the cleaned export answer.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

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

// parse_export_rows a record line at a time: the header line read once, then
// row() for each non-empty record line gives the row parse_export_rows gives.
class ExportRowReader {
 public:
  // How a column's cells are read, by its type.
  enum class Kind { text, date, floating, integer, unrecognised };

  ExportRowReader(std::string_view header, std::string_view table_name, const std::vector<std::string>& types,
                  std::string_view client_id);
  core::Json row(std::string_view line);

 private:
  struct Column {
    std::string name;  // empty: the column is skipped
    Kind kind;
    bool required;
  };

  std::vector<Column> columns_;
  bool has_client_id_ = false;
  bool is_uom_;
  std::string required_;
  std::string client_id_;
  std::vector<std::string_view> cells_;
};

}  // namespace morvane::tally
