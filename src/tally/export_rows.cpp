#include "tally/export_rows.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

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

// Empty, blank and malformed cells all fail to read, so they share the
// unreadable result.
Json float_cell(std::string_view cell, bool required) {
  const auto value = core::parse_float(cell);
  if (!value) return required ? Json(0.0) : Json(nullptr);
  return std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

Json integer_cell(std::string_view cell, bool required) {
  if (const auto integer = core::parse_int64(cell)) return *integer;
  const auto value = core::parse_float(cell);
  if (!value) return required ? Json(std::int64_t{0}) : Json(nullptr);
  if (!std::isfinite(*value)) return nullptr;
  if (std::trunc(*value) != *value) return *value;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (*value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (*value <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*value);
}

Json convert_cell(std::string_view cell, Kind kind, bool required) {
  switch (kind) {
    case Kind::text:
      if (is_empty(cell)) return required ? Json("") : Json(nullptr);
      return std::string(cell);
    case Kind::date:
      return is_empty_or_blank(cell) ? Json(nullptr) : Json(std::string(cell));
    case Kind::floating:
      return float_cell(cell, required);
    case Kind::integer:
      return integer_cell(cell, required);
    case Kind::unrecognised:
      if (is_empty_or_blank(cell)) return required ? Json("") : Json(nullptr);
      return std::string(cell);
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> collect_field_names(const Json& fields) { return collect_texts(fields, "name", "unknown"); }

std::vector<std::string> collect_field_types(const Json& fields) { return collect_texts(fields, "type", "text"); }

ExportRowReader::ExportRowReader(std::string_view header, std::string_view table_name,
                                 const std::vector<std::string>& types, std::string_view client_id)
    : is_uom_(rule_name(table_name) == "mst_uom"), required_(required_column(table_name)), client_id_(client_id) {
  split_cells(header, cells_);
  columns_.reserve(cells_.size());
  for (std::size_t k = 0; k < cells_.size(); ++k) {
    std::string name = core::trim_unicode(cells_[k]);
    has_client_id_ = has_client_id_ || name == "client_id";
    const Kind kind = kind_of(k < types.size() ? std::string_view(types[k]) : "text");
    const bool is_required = !required_.empty() && name == required_;
    columns_.push_back({std::move(name), kind, is_required});
  }
}

Json ExportRowReader::row(std::string_view line) {
  split_cells(line, cells_);
  Json row = Json::object();
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    const Column& column = columns_[k];
    if (column.name.empty()) continue;
    row[column.name] = convert_cell(k < cells_.size() ? cells_[k] : std::string_view(), column.kind, column.required);
  }
  if (!has_client_id_) row["client_id"] = client_id_;
  if (is_uom_ && !row.contains("is_simple_unit")) row["is_simple_unit"] = true;
  if (!required_.empty()) {
    const auto found = row.find(required_);
    if (found == row.end() || found->is_null()) row[required_] = 0.0;
  }
  return row;
}

std::vector<Json> parse_export_rows(std::string_view row_text, std::string_view table_name,
                                    const std::vector<std::string>& types, std::string_view client_id) {
  constexpr std::string_view kLineBreak = "\r\n";
  const std::size_t header_end = row_text.find(kLineBreak);
  ExportRowReader reader(row_text.substr(0, header_end), table_name, types, client_id);
  std::vector<Json> rows;
  if (header_end == std::string_view::npos) return rows;
  std::string_view rest = row_text.substr(header_end + kLineBreak.size());
  for (;;) {
    const std::size_t line_end = rest.find(kLineBreak);
    if (const std::string_view line = rest.substr(0, line_end); !line.empty()) rows.push_back(reader.row(line));
    if (line_end == std::string_view::npos) break;
    rest.remove_prefix(line_end + kLineBreak.size());
  }
  return rows;
}

}  // namespace morvane::tally
