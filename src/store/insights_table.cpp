/*
 * Keeps one commentary text per key in SQLite, with a statement each to create the table, save and
 * look up. Saving and lookup both borrow a pooled connection and bind the key through one shared
 * helper. Neither creates the table, so that has to happen first.
 */
#include "store/insights_table.hpp"

#include <SQLiteCpp/Statement.h>

namespace morvane::store {
namespace {

// Save and lookup both put these four columns first, in this order; parameters count from 1, so
// further ones start at 5.
void bind_key(SQLite::Statement& statement, const InsightsKey& key) {
  statement.bind(1, key.client_id);
  statement.bind(2, key.firm_id);
  statement.bind(3, key.report_type);
  statement.bind(4, key.company_name);
}

}  // namespace

const char* const kInsightsCreateStatement =
    "CREATE TABLE IF NOT EXISTS financial_insights (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    client_id TEXT NOT NULL,\n"
    "    firm_id TEXT NOT NULL,\n"
    "    report_type TEXT NOT NULL,\n"
    "    company_name TEXT NOT NULL,\n"
    "    insights TEXT NOT NULL,\n"
    "    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
    "    UNIQUE(client_id, firm_id, report_type, company_name)\n"
    ")";

// The conflict target has to match the table's UNIQUE columns, or SQLite rejects the statement.
const char* const kInsightsSaveStatement =
    "INSERT INTO financial_insights (client_id, firm_id, report_type, company_name, insights)\n"
    "VALUES (?, ?, ?, ?, ?)\n"
    "ON CONFLICT (client_id, firm_id, report_type, company_name)\n"
    "DO UPDATE SET insights = ?, created_at = CURRENT_TIMESTAMP";

const char* const kInsightsLookupStatement =
    "SELECT insights FROM financial_insights\n"
    "WHERE client_id = ? AND firm_id = ? AND report_type = ? AND company_name = ?\n"
    "ORDER BY created_at DESC\n"
    "LIMIT 1";

void create_insights_table(SqlitePool& pool) { pool.execute(kInsightsCreateStatement); }

void save_insights_row(SqlitePool& pool, const InsightsKey& key, const std::string& insights) {
  // Declared before the statement, so the statement is finalized before the connection returns to
  // the pool.
  auto connection = pool.acquire();
  SQLite::Statement save(*connection, kInsightsSaveStatement);
  bind_key(save, key);
  save.bind(5, insights);
  // The update branch has its own placeholder, so the same text is bound again.
  save.bind(6, insights);
  save.exec();
}

std::optional<std::string> find_insights(SqlitePool& pool, const InsightsKey& key) {
  auto connection = pool.acquire();
  SQLite::Statement lookup(*connection, kInsightsLookupStatement);
  bind_key(lookup, key);
  if (!lookup.executeStep()) return std::nullopt;
  return lookup.getColumn(0).getString();
}

}  // namespace morvane::store
