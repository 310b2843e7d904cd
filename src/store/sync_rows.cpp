/*
 * Lets SQLite build the JSON, so a row leaves the database as one finished text that is never
 * parsed here. json_rows_statement writes the query, JsonRows binds the pair and steps through it,
 * and read_config_rows drains the same class with a fixed query. Both queries therefore take the
 * client as parameter 1 and the firm as parameter 2.
 */
#include "store/sync_rows.hpp"

#include <fmt/format.h>

#include "store/sql.hpp"

namespace morvane::store {

namespace {

constexpr const char* kConfigRowsQuery =
    "SELECT json_object('client_id', client_id, 'firm_id', firm_id,\n"
    "'update_timestamp', update_timestamp, 'company_name', company_name,\n"
    "'period_from', period_from, 'period_to', period_to) as json_data\n"
    "FROM config\n"
    "WHERE client_id = ? AND firm_id = ?";

}  // namespace

std::string json_rows_statement(std::string_view table_name, const std::vector<std::string>& columns) {
  std::vector<std::string> arguments;
  arguments.reserve(columns.size());
  // The name appears twice, as the JSON key and as the column read: firm_id gives 'firm_id',
  // "firm_id".
  for (const auto& column : columns) arguments.push_back(quote_string(column) + ", " + quote_identifier(column));
  return fmt::format("SELECT json_object({}) as json_data FROM {} WHERE client_id = ? AND firm_id = ?",
                     fmt::join(arguments, ", "), quote_identifier(table_name));
}

// connection_ is declared before query_, so it is acquired first and outlives the statement
// prepared on it.
JsonRows::JsonRows(SqlitePool& pool, const std::string& statement, std::string_view client_id, std::string_view firm_id)
    : connection_(pool.acquire()), query_(*connection_, statement) {
  // bind copies the text, so a temporary is enough.
  query_.bind(1, std::string(client_id));
  query_.bind(2, std::string(firm_id));
}

std::optional<std::string> JsonRows::next() {
  if (!query_.executeStep()) return std::nullopt;
  return query_.getColumn(0).getString();
}

std::vector<std::string> read_config_rows(SqlitePool& pool, std::string_view client_id, std::string_view firm_id) {
  JsonRows rows(pool, kConfigRowsQuery, client_id, firm_id);
  std::vector<std::string> texts;
  while (auto text = rows.next()) texts.push_back(std::move(*text));
  return texts;
}

}  // namespace morvane::store
