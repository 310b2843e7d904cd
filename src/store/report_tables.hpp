#pragma once
// The local report tables: one row per client and firm holding the latest
// extraction of a report. Only these accessors write their SQL.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "store/db_pool.hpp"

namespace morvane::store {

// How a report keeps its one row per client and firm.
enum class SaveStyle {
  // PRIMARY KEY (client_id, firm_id) and one INSERT ... ON CONFLICT DO UPDATE.
  upsert,
  // DELETE of the pair's rows, then a plain INSERT, in one transaction.
  delete_and_insert,
};

// A report table: its name, the TEXT columns it holds between company_name
// and data, whether (client_id, firm_id) is its primary key, and how it saves.
struct ReportTable {
  std::string_view name;
  std::span<const std::string_view> extra_columns;
  bool primary_key = false;
  SaveStyle save_style = SaveStyle::delete_and_insert;
};

// One stored extraction; `extra_values` follow the table's extra columns.
struct ReportRow {
  std::string client_id;
  std::string firm_id;
  std::string extraction_timestamp;
  std::string company_name;
  std::vector<std::string> extra_values;
  std::string data;  // the report data object as compact JSON text
};

// A failed save, telling whether the earlier row was being removed (the
// delete-and-insert style's DELETE) or the new one written. Either way the
// transaction was rolled back and the earlier row stays.
class ReportSaveError : public core::Error {
 public:
  enum class Stage { remove, write };
  ReportSaveError(Stage stage, std::string_view text) : core::Error(text), stage_(stage) {}
  Stage stage() const { return stage_; }

 private:
  Stage stage_;
};

// The statements, exactly as executed.
std::string report_create_statement(const ReportTable& table);
std::string report_delete_statement(const ReportTable& table);
std::string report_insert_statement(const ReportTable& table);

// CREATE TABLE IF NOT EXISTS; throws the database's error. The caller holds
// the DbPool lock.
void create_report_table(SqlitePool& pool, const ReportTable& table);

// Replaces the pair's row by `row` in one transaction; throws
// ReportSaveError. The caller holds the DbPool lock.
void save_report_row(SqlitePool& pool, const ReportTable& table, const ReportRow& row);

// The pair's newest row (by extraction time, then by when it was written),
// none when it has no row; a NULL text reads as empty. Throws the database's
// error (SQLite::Exception), as for a table that does not exist. The caller
// holds the DbPool lock.
std::optional<ReportRow> read_report_row(SqlitePool& pool, const ReportTable& table, std::string_view client_id,
                                         std::string_view firm_id);

}  // namespace morvane::store
