#pragma once
// Small helpers for writing SQL for the local database safely.

#include <string>
#include <string_view>

#include <SQLiteCpp/Statement.h>

#include "core/json.hpp"

namespace morvane::store {

// A name as a quoted SQL identifier: between double quotes, each double quote
// inside doubled, so that a configured name cannot change a statement.
std::string quote_identifier(std::string_view name);

// Binds a JSON value by its kind: null as NULL, a boolean as 1 or 0, numbers
// as integers or floats, texts as text, arrays and objects as their compact
// JSON text. The statement must be executed while `value` is alive.
void bind_json_value(SQLite::Statement& statement, int index, const core::Json& value);

}  // namespace morvane::store
