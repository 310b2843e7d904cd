#pragma once
// Replacement of an imported table's rows for one client and firm.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Transaction.h>

#include "core/json.hpp"
#include "core/time.hpp"
#include "store/db_pool.hpp"
#include "store/row_batch.hpp"
#include "store/row_keys.hpp"
#include "store/sync_metadata.hpp"
#include "store/table_result.hpp"

struct sqlite3_stmt;

namespace morvane::store {

// Writes one import's rows for a client and firm in one transaction, in as
// many batches as the caller likes, and marks the table "pending" (and
// records how far the import has come) in that same transaction, so that a
// sudden stop or a failed write never leaves the rows without their marks.
// When the rows are the changes since the last import and the table's
// earlier rows for the pair have not reached the analytics server yet
// (status "pending", "in_progress" or "failed"), only the rows of the guids
// that arrive again are replaced, so an incremental import never drops rows
// that were not synced; otherwise all of the pair's rows are replaced. Until finish() commits, the table keeps its
// earlier rows. The caller holds the DbPool lock; errors are thrown with the database's text.
class TableRowsWriter {
 public:
  // Whether the line printed once the earlier rows are deleted comes at once,
  // or is held until print_held_lines() or finish(), for a caller that has
  // lines of its own to print before it.
  enum class Lines { at_once, held };
  // The rows of an export of what changed since the last import, or of a
  // whole export: then every earlier row of the pair goes, unsynced ones too
  // and even when no row comes, and the next sync replaces the pair's rows on
  // the analytics server as well, so that deleted objects leave both copies.
  enum class Export { changes, whole };

  TableRowsWriter(SqlitePool& pool, std::string_view table_name, std::string_view client_id, std::string_view firm_id,
                  Lines lines = Lines::at_once, Export rows = Export::changes);
  ~TableRowsWriter();
  TableRowsWriter(const TableRowsWriter&) = delete;
  TableRowsWriter& operator=(const TableRowsWriter&) = delete;

  // Rows are read, never kept: the caller may drop them once this returns.
  void add(const RowBatch& rows);
  // Marks the table (stamped with `now`), stores `last_alter_id` as the
  // table's highest imported AlterID when given, commits and reports the rows
  // written. Without any row an export of changes touched nothing and the
  // count is 0; a whole one replaced the pair's rows with none.
  TableResult finish(core::TimePoint now, const std::optional<LastAlterId>& last_alter_id = std::nullopt);
  void print_held_lines();

 private:
  class Inserts;

  void begin();
  // `guids`: those of the rows about to go in, null for a row without one.
  void delete_replaced(std::vector<core::Json> guids);
  // Binds client_id, firm_id and, for a numbered table, the line number of the
  // row's `guid` from `index` on; gives the index of the row's first own value.
  int bind_keys(sqlite3_stmt* statement, int index, const core::Json& guid);
  // Runs the bound insert of `rows` rows.
  void insert(sqlite3_stmt* statement, std::size_t rows);

  SqlitePool& pool_;
  std::string table_, client_, firm_;
  bool numbered_;
  Lines lines_;
  Export export_;
  std::optional<std::string> held_line_;
  LineNumbers line_numbers_;
  std::optional<SqlitePool::Connection> connection_;
  std::optional<SQLite::Transaction> transaction_;
  std::unique_ptr<Inserts> inserts_;
  bool keep_other_guids_ = false;
  std::set<core::Json> replaced_guids_;
  std::uint64_t count_ = 0;
};

}  // namespace morvane::store
