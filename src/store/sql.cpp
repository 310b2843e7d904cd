#include "store/sql.hpp"

#include <cstdint>
#include <limits>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace morvane::store {

namespace {

// `text` between two `mark`s, each `mark` inside doubled: SQL's one way of
// quoting, for identifiers and string literals alike.
std::string quoted(std::string_view text, char mark) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(mark);
  for (char c : text) {
    if (c == mark) out.push_back(mark);
    out.push_back(c);
  }
  out.push_back(mark);
  return out;
}

}  // namespace

std::string quote_identifier(std::string_view name) { return quoted(name, '"'); }

std::string quote_string(std::string_view text) { return quoted(text, '\''); }

void check_bound(sqlite3_stmt* statement, int result) {
  if (result != SQLITE_OK) throw SQLite::Exception(sqlite3_db_handle(statement), result);
}

void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
  check_bound(statement, sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void bind_json_value(sqlite3_stmt* statement, int index, const core::Json& value) {
  int result = SQLITE_OK;
  switch (value.type()) {
    case core::Json::value_t::null:
      result = sqlite3_bind_null(statement, index);
      break;
    case core::Json::value_t::boolean:
      result = sqlite3_bind_int(statement, index, value.get<bool>() ? 1 : 0);
      break;
    case core::Json::value_t::number_integer:
      result = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
      break;
    case core::Json::value_t::number_unsigned: {
      // SQLite integers are signed; a larger value keeps its magnitude as a float.
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        result = sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(number));
      } else {
        result = sqlite3_bind_double(statement, index, static_cast<double>(number));
      }
      break;
    }
    case core::Json::value_t::number_float:
      result = sqlite3_bind_double(statement, index, value.get<double>());
      break;
    case core::Json::value_t::string:
      bind_text(statement, index, value.get_ref<const std::string&>());
      break;
    default: {
      const std::string text = core::write_json(value);
      result = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
  check_bound(statement, result);
}

void bind_cell(sqlite3_stmt* statement, int index, const RowBatch& rows, const RowBatch::Cell& cell) {
  using Kind = RowBatch::Cell::Kind;
  switch (cell.kind()) {
    case Kind::null:
      check_bound(statement, sqlite3_bind_null(statement, index));
      break;
    case Kind::boolean:
    case Kind::integer:
      check_bound(statement, sqlite3_bind_int64(statement, index, cell.integer()));
      break;
    case Kind::real:
      check_bound(statement, sqlite3_bind_double(statement, index, cell.real()));
      break;
    case Kind::text:
      bind_text(statement, index, rows.text_of(cell));
      break;
  }
}

}  // namespace morvane::store
