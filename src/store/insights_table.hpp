#pragma once
// The local table financial_insights: the newest AI commentary per client,
// firm, report section and company. Only these accessors write its SQL.

#include <optional>
#include <string>

#include "store/db_pool.hpp"

namespace morvane::store {

// The four texts that key one commentary.
struct InsightsKey {
  std::string client_id;
  std::string firm_id;
  std::string report_type;
  std::string company_name;
};

// The statements, exactly as executed.
extern const char* const kInsightsCreateStatement;
extern const char* const kInsightsSaveStatement;
extern const char* const kInsightsLookupStatement;

// Each expects the caller to hold the DbPool lock and throws the database's
// error (SQLite::Exception).

// CREATE TABLE IF NOT EXISTS.
void create_insights_table(SqlitePool& pool);
// Inserts the commentary, or replaces the text and created_at of the key's row
// (its id stays).
void save_insights_row(SqlitePool& pool, const InsightsKey& key, const std::string& insights);
// The newest commentary of the key, if any.
std::optional<std::string> find_insights(SqlitePool& pool, const InsightsKey& key);

}  // namespace morvane::store
