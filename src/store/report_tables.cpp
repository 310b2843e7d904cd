/*
 * Builds the SQL for a report table from its description and uses it to create the table, save a
 * row and read the newest one back. One column list drives both the insert and the select, and the
 * binding and reading code walks it by position, so the order must agree in all of them. Saving
 * either updates in place or deletes first, as the table's save style says, inside one
 * transaction.
 */
#include "store/report_tables.hpp"

#include <optional>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "store/sql.hpp"

namespace morvane::store {
namespace {

// The columns that follow client_id and firm_id and are replaced on a save.
std::vector<std::string_view> replaced_columns(const ReportTable& table) {
  // This order is also hard-coded in bind_row and read_report_row; change all three together.
  std::vector<std::string_view> columns{"extraction_timestamp", "company_name"};
  columns.insert(columns.end(), table.extra_columns.begin(), table.extra_columns.end());
  columns.push_back("data");
  return columns;
}

// Advances the caller's index, so a second call carries on where the first stopped. With one extra
// column the first call fills 3 to 6 and the second 7 to 10.
void bind_row(SQLite::Statement& statement, int& index, const ReportRow& row) {
  statement.bind(index++, row.extraction_timestamp);
  statement.bind(index++, row.company_name);
  // There must be exactly one value per extra column; any other count shifts the data text onto
  // the wrong placeholder.
  for (const auto& value : row.extra_values) statement.bind(index++, value);
  // The data text can be megabytes; the row outlives the statement.
  statement.bindNoCopy(index++, row.data);
}

}  // namespace

std::string report_create_statement(const ReportTable& table) {
  std::string sql = fmt::format("CREATE TABLE IF NOT EXISTS {} (\n", quote_identifier(table.name));
  sql +=
      "    client_id TEXT NOT NULL,\n    firm_id TEXT NOT NULL,\n    extraction_timestamp TEXT NOT NULL,\n"
      "    company_name TEXT,\n";
  for (const auto column : table.extra_columns) sql += fmt::format("    {} TEXT,\n", column);
  sql += "    data JSON NOT NULL";
  // An upsert table needs this key, because ON CONFLICT must name columns with a uniqueness
  // constraint.
  if (table.primary_key) sql += ",\n    PRIMARY KEY (client_id, firm_id)";
  return sql + "\n)";
}

std::string report_delete_statement(const ReportTable& table) {
  return fmt::format("DELETE FROM {} WHERE client_id = ? AND firm_id = ?", quote_identifier(table.name));
}

std::string report_insert_statement(const ReportTable& table) {
  const auto columns = replaced_columns(table);
  std::string sql = fmt::format("INSERT INTO {} (client_id, firm_id, {})\nVALUES (?, ?", quote_identifier(table.name),
                                fmt::join(columns, ", "));
  // The two key placeholders are already written. Without extra columns this adds three, making
  // five, and an upsert appends three more, making eight.
  for (std::size_t i = 0; i < columns.size(); ++i) sql += ", ?";
  sql += ")";
  if (table.save_style == SaveStyle::upsert) {
    sql += "\nON CONFLICT (client_id, firm_id)\nDO UPDATE SET ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sql += fmt::format("{}{} = ?", i == 0 ? "" : ", ", columns[i]);
    }
  }
  return sql;
}

void create_report_table(SqlitePool& pool, const ReportTable& table) { pool.execute(report_create_statement(table)); }

void save_report_row(SqlitePool& pool, const ReportTable& table, const ReportRow& row) {
  using Stage = ReportSaveError::Stage;
  // Until the new row is in, a failure counts against the removal of the old
  // one in the delete-and-insert style.
  Stage stage = table.save_style == SaveStyle::delete_and_insert ? Stage::remove : Stage::write;
  try {
    auto connection = pool.acquire();
    // The delete and the insert stand or fall together: a failed insert
    // never leaves the pair without its earlier report.
    SQLite::Transaction transaction(*connection);
    if (table.save_style == SaveStyle::delete_and_insert) {
      SQLite::Statement remove(*connection, report_delete_statement(table));
      remove.bind(1, row.client_id);
      remove.bind(2, row.firm_id);
      remove.exec();
      stage = Stage::write;
    }
    SQLite::Statement insert(*connection, report_insert_statement(table));
    int index = 1;
    insert.bind(index++, row.client_id);
    insert.bind(index++, row.firm_id);
    bind_row(insert, index, row);
    // The DO UPDATE SET placeholders follow those of VALUES and take the same values in the same
    // order.
    if (table.save_style == SaveStyle::upsert) bind_row(insert, index, row);
    insert.exec();
    // If an exception skips this, the transaction's destructor rolls everything back.
    transaction.commit();
  } catch (const std::exception& error) {
    // A failure before the delete has finished, even in getting a connection, carries the starting
    // stage; a failed commit counts as a write.
    throw ReportSaveError(stage, error.what());
  }
}

std::optional<ReportRow> read_report_row(SqlitePool& pool, const ReportTable& table, std::string_view client_id,
                                         std::string_view firm_id) {
  const auto columns = replaced_columns(table);
  auto connection = pool.acquire();
  // Timestamps are compared as text, so they must be in a format that sorts by time. The rowid
  // settles ties, which can occur in a table without the primary key.
  SQLite::Statement query(*connection, fmt::format("SELECT {} FROM {} WHERE client_id = ? AND firm_id = ?\n"
                                                   "ORDER BY extraction_timestamp DESC, rowid DESC LIMIT 1",
                                                   fmt::join(columns, ", "), quote_identifier(table.name)));
  query.bind(1, std::string(client_id));
  query.bind(2, std::string(firm_id));
  if (!query.executeStep()) return std::nullopt;
  int index = 0;
  const auto next = [&] { return query.getColumn(index++).getString(); };
  // Braced initializers run in order, so the two next() calls read columns 0 and 1; result columns
  // count from 0, unlike parameters.
  ReportRow row{.client_id = std::string(client_id),
                .firm_id = std::string(firm_id),
                .extraction_timestamp = next(),
                .company_name = next(),
                .extra_values = {},
                .data = {}};
  for (std::size_t i = 0; i < table.extra_columns.size(); ++i) row.extra_values.push_back(next());
  row.data = next();
  return row;
}

}  // namespace morvane::store
