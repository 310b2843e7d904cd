/*
 * Reads and writes the sync_metadata row of one table, client and firm: the last AlterID with its
 * scope, and the mark that asks for a remote replacement. The functions that take a connection
 * join the caller's transaction, so their change commits or rolls back with the caller's; those
 * that take the pool acquire a connection themselves. On an older table add_sync_metadata_columns
 * has to run first, because reading or storing an AlterID and setting the mark name the added
 * columns without checking for them. Reading and clearing the mark do check.
 */
#include "store/sync_metadata.hpp"

#include <string>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/time.hpp"

namespace morvane::store {

namespace {

// get_last_alter_id reads these columns by position: 0 is the AlterID, 1 to 4 are the scope in the
// order of ImportScope's members. Change both together.
constexpr const char* kSelectLastAlterId =
    "SELECT last_alter_id, period_from, period_to, company_name, definition_sha256 FROM sync_metadata \n"
    "         WHERE table_name = ? AND client_id = ? AND firm_id = ?";

// The conflict target needs a unique index or primary key on exactly these three columns.
// replace_remote is left out of the update, so a mark set earlier in the same transaction
// survives. The scope is overwritten even with nulls, so an AlterID is not left paired with the
// scope of an older one.
constexpr const char* kUpsertLastAlterId =
    "INSERT INTO sync_metadata \n"
    "        (table_name, client_id, firm_id, last_alter_id, last_sync_timestamp, \n"
    "         period_from, period_to, company_name, definition_sha256) \n"
    "        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "        ON CONFLICT (table_name, client_id, firm_id) \n"
    "        DO UPDATE SET last_alter_id = excluded.last_alter_id, last_sync_timestamp = excluded.last_sync_timestamp, "
    "\n"
    "         period_from = excluded.period_from, period_to = excluded.period_to, \n"
    "         company_name = excluded.company_name, definition_sha256 = excluded.definition_sha256";

// An existing row changes only in replace_remote and keeps its AlterID, scope and timestamp; the
// bound timestamp is used only when the row is new.
constexpr const char* kMarkRemoteReplacement =
    "INSERT INTO sync_metadata (table_name, client_id, firm_id, last_sync_timestamp, replace_remote) "
    "VALUES (?, ?, ?, ?, 1) ON CONFLICT (table_name, client_id, firm_id) DO UPDATE SET replace_remote = 1";

// Columns added after the table's first version, with their definitions.
constexpr std::pair<const char*, const char*> kAddedColumns[] = {
    {"replace_remote", "replace_remote INTEGER NOT NULL DEFAULT 0"},
    // The scope of last_alter_id; null in rows of earlier versions.
    {"period_from", "period_from TEXT"},
    {"period_to", "period_to TEXT"},
    {"company_name", "company_name TEXT"},
    {"definition_sha256", "definition_sha256 TEXT"},
};

// A missing table gives no rows here, so the answer is then false rather than an error.
bool has_column(SQLite::Database& connection, const char* column) {
  SQLite::Statement query(connection, "SELECT 1 FROM pragma_table_info('sync_metadata') WHERE name = ?");
  query.bind(1, column);
  return query.executeStep();
}

// A statement on the row of one table, client and firm: its first three
// parameters are bound to them.
SQLite::Statement row_statement(SQLite::Database& connection, const char* sql, std::string_view table_name,
                                std::string_view client_id, std::string_view firm_id) {
  // Parameters 1 to 3 must be table, client and firm in every SQL text passed here; callers bind
  // their own from 4 on. The temporary strings may die at once because bind copies them.
  SQLite::Statement statement(connection, sql);
  statement.bind(1, std::string(table_name));
  statement.bind(2, std::string(client_id));
  statement.bind(3, std::string(firm_id));
  return statement;
}

}  // namespace

void add_sync_metadata_columns(SqlitePool& pool) {
  auto connection = pool.acquire();
  for (const auto& [name, definition] : kAddedColumns) {
    // SQLite refuses to add a column that exists, so this check is what lets the function run
    // again on an updated table.
    if (!has_column(*connection, name))
      connection->exec(std::string("ALTER TABLE sync_metadata ADD COLUMN ") + definition);
  }
}

void mark_remote_replacement(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                             std::string_view firm_id, core::TimePoint now) {
  auto statement = row_statement(connection, kMarkRemoteReplacement, table_name, client_id, firm_id);
  statement.bind(4, core::format_timestamp(now));
  statement.exec();
}

bool remote_replacement_due(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                            std::string_view firm_id) {
  auto connection = pool.acquire();
  // Without the column the query below would fail to prepare, so an older table is answered here
  // as having no mark.
  if (!has_column(*connection, "replace_remote")) return false;
  auto query = row_statement(*connection,
                             "SELECT 1 FROM sync_metadata WHERE table_name = ? AND client_id = ? AND firm_id = ? "
                             "AND replace_remote = 1",
                             table_name, client_id, firm_id);
  return query.executeStep();
}

void clear_remote_replacement(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                              std::string_view firm_id) {
  // No column means no mark to clear, and the UPDATE would throw.
  if (!has_column(connection, "replace_remote")) return;
  row_statement(connection,
                "UPDATE sync_metadata SET replace_remote = 0 WHERE table_name = ? AND client_id = ? AND firm_id = ?",
                table_name, client_id, firm_id)
      .exec();
}

std::optional<LastAlterId> get_last_alter_id(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                                             std::string_view firm_id) {
  core::out::print("[DEBUG] Getting last alter_id for {}", table_name);
  // Declared before the query, so that the query is destroyed first, while the connection is still
  // held.
  auto connection = pool.acquire();
  auto query = row_statement(*connection, kSelectLastAlterId, table_name, client_id, firm_id);
  if (!query.executeStep()) {
    core::out::line("[DEBUG] No last alter_id found, using default 0");
    return std::nullopt;
  }
  const auto column = query.getColumn(0);
  // getInt64 would turn a NULL into 0 and convert a text, passing off a bad value as a real
  // position; an error stops that.
  if (column.getType() != SQLITE_INTEGER) {
    throw core::Error(fmt::format("last_alter_id of {} is not an integer", table_name));
  }
  LastAlterId last{column.getInt64(), std::nullopt};
  // A scope with any part missing is no scope.
  bool scoped = true;
  // Starts at 1 because column 0 is the AlterID. A row with both periods and a company but a null
  // definition_sha256 yields its AlterID without a scope.
  for (int i = 1; i <= 4; ++i) scoped = scoped && !query.getColumn(i).isNull();
  if (scoped) {
    last.scope = ImportScope{query.getColumn(1).getString(), query.getColumn(2).getString(),
                             query.getColumn(3).getString(), query.getColumn(4).getString()};
  }
  core::out::print("[DEBUG] Found last alter_id: {}", last.value);
  return last;
}

void update_last_alter_id(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                          std::string_view firm_id, const LastAlterId& alter_id, core::TimePoint now) {
  core::out::print("[DEBUG] Updating last alter_id for {} to {}", table_name, alter_id.value);
  const std::string timestamp = core::format_timestamp(now);
  auto statement = row_statement(connection, kUpsertLastAlterId, table_name, client_id, firm_id);
  statement.bind(4, alter_id.value);
  statement.bind(5, timestamp);
  // Without a scope, parameters 6 to 9 stay unbound, which SQLite treats as NULL, and
  // get_last_alter_id later returns no scope. bindNoCopy keeps pointers into alter_id, which the
  // caller keeps alive past exec.
  if (const auto& scope = alter_id.scope) {
    statement.bindNoCopy(6, scope->period_from);
    statement.bindNoCopy(7, scope->period_to);
    statement.bindNoCopy(8, scope->company_name);
    statement.bindNoCopy(9, scope->definition_sha256);
  }
  statement.exec();
  core::out::line("[DEBUG] Updated last alter_id successfully");
}

}  // namespace morvane::store
