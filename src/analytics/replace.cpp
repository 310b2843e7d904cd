/*
 * Builds one DELETE as text from quoted values, then runs it on the analytics server; a failed
 * query leaves through the await to the caller.
 */
#include "analytics/replace.hpp"

#include <utility>

#include <fmt/format.h>

#include "analytics/client.hpp"

namespace morvane::analytics {

std::string build_replaced_rows_delete(std::string_view table, std::string_view client_id, std::string_view firm_id,
                                       std::string_view version, Replacement replacement) {
  const std::string name = fmt::format("{}.{}", kDatabase, quote_clickhouse_identifier(table));
  // Used in the outer condition and in the subquery, so an equal guid under another client or firm
  // never causes a removal.
  const std::string pair = fmt::format("firm_id = {} AND client_id = {}", quote_clickhouse_string(firm_id),
                                       quote_clickhouse_string(client_id));
  const std::string since = quote_clickhouse_string(version);
  std::string statement = fmt::format("DELETE FROM {} WHERE {} AND sync_version < {}", name, pair, since);
  // With version '5', a guid with rows at '3' and '5' loses only the one at '3', as the comparison
  // is strict; a guid with just '3' stays, though a whole replacement would remove it.
  if (replacement == Replacement::uploaded_guids) {
    statement += fmt::format(" AND guid IN (SELECT guid FROM {} WHERE {} AND sync_version >= {})", name, pair, since);
  }
  return statement;
}

core::Task<void> delete_replaced_rows(const Context& context, std::string table, std::string client_id,
                                      std::string firm_id, std::string version, Replacement replacement) {
  auto query =
      execute_clickhouse_query(context, build_replaced_rows_delete(table, client_id, firm_id, version, replacement));
  co_await std::move(query);
}

}  // namespace morvane::analytics
