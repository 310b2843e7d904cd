#pragma once
// Small helpers for writing SQL for the local database safely.

#include <string>
#include <string_view>

#include "store/row_batch.hpp"

struct sqlite3_stmt;

namespace morvane::store {

// A name as a quoted SQL identifier: between double quotes, each double quote
// inside doubled, so that a configured name cannot change a statement.
std::string quote_identifier(std::string_view name);

// A text as an SQL string literal: between single quotes, each single quote
// inside doubled.
std::string quote_string(std::string_view text);

// The binders of a statement's values throw the database's error
// (SQLite::Exception) when one cannot be bound.

// Binds a text as it stands, without copying it: the statement must be
// executed while `text` is alive.
void bind_text(sqlite3_stmt* statement, int index, std::string_view text);

// Binds a cell of `rows` by its kind: null as NULL, a boolean as 1 or 0,
// numbers as integers or floats, texts as text. The statement must be
// executed while `rows` is alive.
void bind_cell(sqlite3_stmt* statement, int index, const RowBatch& rows, const RowBatch::Cell& cell);

// Throws the database's error when `result`, a binder's, is not SQLITE_OK.
void check_bound(sqlite3_stmt* statement, int result);

}  // namespace morvane::store
