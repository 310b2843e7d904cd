#include "tally/export_rows.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>

#include "core/text.hpp"

namespace morvane::tally {
namespace {

using core::Json;

// The request writes an empty date as U+00F1; any column reads it as empty.
constexpr std::string_view kEmptyMarker = "\xC3\xB1";

using Kind = ExportRowReader::Kind;

Kind kind_of(std::string_view type) {
  if (type == "text") return Kind::text;
  if (type == "date") return Kind::date;
  if (type == "rate" || type == "amount" || type == "quantity") return Kind::floating;
  if (type == "number" || type == "logical") return Kind::integer;
  return Kind::unrecognised;
}

// The table a name stands for when the per-table rules apply: the shipped
// configuration names its tables raw_mst_* and raw_trn_*, older ones
// mst_* and trn_*.
std::string_view rule_name(std::string_view table_name) {
  if (table_name.starts_with("raw_")) table_name.remove_prefix(4);
  return table_name;
}

// The column whose missing or unreadable values become 0 or "" instead of
// null, by table name; empty when the table has none.
std::string_view required_column(std::string_view table_name) {
  const std::string_view name = rule_name(table_name);
  if (name == "trn_accounting" || name == "trn_bill" || name == "trn_inventory_accounting") return "amount";
  if (name == "trn_inventory") return "quantity";
  return {};
}

std::vector<std::string> collect_texts(const Json& fields, const char* key, const char* fallback) {
  std::vector<std::string> texts;
  if (!fields.is_array()) return texts;
  texts.reserve(fields.size());
  for (const Json& field : fields) {
    const auto found = field.find(key);
    texts.push_back(found != field.end() && found->is_string() ? found->get<std::string>() : fallback);
  }
  return texts;
}

void split_cells(std::string_view line, std::vector<std::string_view>& cells) {
  cells.clear();
  for (;;) {
    const std::size_t tab = line.find('\t');
    cells.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return;
    line.remove_prefix(tab + 1);
  }
}

bool is_empty(std::string_view cell) { return cell.empty() || cell == kEmptyMarker; }

// Empty or white space only.
bool is_empty_or_blank(std::string_view cell) { return is_empty(cell) || core::trim_unicode(cell).empty(); }

using Cell = store::RowBatch::Cell;

// Empty, blank and malformed cells all fail to read, so they share the
// unreadable result.
Cell float_cell(std::string_view cell, bool required) {
  const auto value = core::parse_float(cell);
  if (!value) return required ? Cell::real(0.0) : Cell();
  return std::isfinite(*value) ? Cell::real(*value) : Cell();
}

Cell integer_cell(std::string_view cell, bool required) {
  if (const auto integer = core::parse_int64(cell)) return Cell::integer(*integer);
  const auto value = core::parse_float(cell);
  if (!value) return required ? Cell::integer(0) : Cell();
  if (!std::isfinite(*value)) return Cell();
  if (std::trunc(*value) != *value) return Cell::real(*value);
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (*value >= kTwoTo63) return Cell::integer(std::numeric_limits<std::int64_t>::max());
  if (*value <= -kTwoTo63) return Cell::integer(std::numeric_limits<std::int64_t>::min());
  return Cell::integer(static_cast<std::int64_t>(*value));
}

Cell convert_cell(std::string_view cell, Kind kind, bool required, store::RowBatch& rows) {
  switch (kind) {
    case Kind::text:
      if (is_empty(cell)) return required ? rows.text("") : Cell();
      return rows.text(cell);
    case Kind::date:
      return is_empty_or_blank(cell) ? Cell() : rows.text(cell);
    case Kind::floating:
      return float_cell(cell, required);
    case Kind::integer:
      return integer_cell(cell, required);
    case Kind::unrecognised:
      if (is_empty_or_blank(cell)) return required ? rows.text("") : Cell();
      return rows.text(cell);
  }
  return Cell();
}

}  // namespace

std::vector<std::string> collect_field_names(const Json& fields) { return collect_texts(fields, "name", "unknown"); }

std::vector<std::string> collect_field_types(const Json& fields) { return collect_texts(fields, "type", "text"); }

ExportRowReader::ExportRowReader(std::string_view header, std::string_view table_name,
                                 const std::vector<std::string>& types, std::string_view client_id)
    : client_id_(client_id) {
  // By name, so that a later column of a name replaces an earlier one and
  // the keys come in ascending order.
  std::map<std::string, Column, std::less<>> by_name;
  const std::string_view required = required_column(table_name);
  split_cells(header, cells_);
  for (std::size_t k = 0; k < cells_.size(); ++k) {
    std::string name = core::trim_unicode(cells_[k]);
    if (name.empty()) continue;
    const Kind kind = kind_of(k < types.size() ? std::string_view(types[k]) : "text");
    const bool is_required = !required.empty() && name == required;
    by_name.insert_or_assign(std::move(name), Column{Source::cell, k, kind, is_required, Cell()});
  }
  by_name.try_emplace("client_id", Column{Source::client_id, 0, Kind::text, false, Cell()});
  if (rule_name(table_name) == "mst_uom") {
    by_name.try_emplace("is_simple_unit", Column{Source::fixed, 0, Kind::text, false, Cell::boolean(true)});
  }
  if (!required.empty()) {
    by_name.try_emplace(std::string(required), Column{Source::fixed, 0, Kind::floating, true, Cell::real(0.0)});
  }
  auto names = std::make_shared<std::vector<std::string>>();
  for (auto& [name, column] : by_name) {
    names->push_back(name);
    columns_.push_back(column);
  }
  names_ = std::move(names);
}

void ExportRowReader::add(std::string_view line, store::RowBatch& rows) {
  split_cells(line, cells_);
  const auto row = rows.add_row();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& column = columns_[i];
    switch (column.source) {
      case Source::cell:
        row[i] = convert_cell(column.position < cells_.size() ? cells_[column.position] : std::string_view(),
                              column.kind, column.required, rows);
        break;
      case Source::client_id:
        row[i] = rows.text(client_id_);
        break;
      case Source::fixed:
        row[i] = column.fixed;
        break;
    }
    // The required column is never null: unreadable values read as 0.
    if (column.required && row[i].is_null()) row[i] = Cell::real(0.0);
  }
}

std::vector<Json> parse_export_rows(std::string_view row_text, std::string_view table_name,
                                    const std::vector<std::string>& types, std::string_view client_id) {
  constexpr std::string_view kLineBreak = "\r\n";
  const std::size_t header_end = row_text.find(kLineBreak);
  ExportRowReader reader(row_text.substr(0, header_end), table_name, types, client_id);
  std::vector<Json> rows;
  if (header_end == std::string_view::npos) return rows;
  store::RowBatch batch(reader.columns());
  std::string_view rest = row_text.substr(header_end + kLineBreak.size());
  for (;;) {
    const std::size_t line_end = rest.find(kLineBreak);
    if (const std::string_view line = rest.substr(0, line_end); !line.empty()) reader.add(line, batch);
    if (line_end == std::string_view::npos) break;
    rest.remove_prefix(line_end + kLineBreak.size());
  }
  rows.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) rows.push_back(batch.object(i));
  return rows;
}

}  // namespace morvane::tally
