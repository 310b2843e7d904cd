/*
 * Quotes names and texts for SQL that is built as a string, and binds values to prepared SQLite
 * statements. The binders pass SQLite's result code to check_bound, which turns a failure into an
 * exception. bind_cell chooses the binder by the cell's kind and takes text from the batch that
 * owns the cell.
 */
#include "store/sql.hpp"

#include <cstdint>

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
    // With a single quote as the mark, it's becomes 'it''s'.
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
  // SQLITE_STATIC makes SQLite keep the pointer instead of a copy. The length is passed, so the
  // text needs no terminating zero.
  check_bound(statement, sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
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
      // The view points into the batch's string, so even an empty text has a non-null pointer and
      // binds as text, not as NULL.
      bind_text(statement, index, rows.text_of(cell));
      break;
  }
}

}  // namespace morvane::store
