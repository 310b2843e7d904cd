#include "store/store.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "core/out.hpp"
#include "store/sql.hpp"
#include "store/sync_metadata.hpp"
#include "store/sync_status.hpp"

namespace morvane::store {

namespace {

bool is_key_column(const std::string& name) { return name == "client_id" || name == "firm_id" || name == "line_id"; }

// Whether the pair's rows that are stored now have not been synced yet.
bool has_unsynced_rows(SQLite::Database& database, const std::string& table, const std::string& client,
                       const std::string& firm) {
  std::optional<std::string> status;
  try {
    status = read_table_status(database, table, client, firm);
  } catch (const SQLite::Exception&) {
    // Without a status table there is no record of unsynced rows: replace
    // all, and let the status mark before the commit report the problem.
    return false;
  }
  return status == kStatusPending || status == kStatusInProgress || status == kStatusFailed;
}

bool has_guid_column(SQLite::Database& database, const std::string& table) {
  SQLite::Statement query(database, "SELECT 1 FROM pragma_table_info(?) WHERE name = 'guid'");
  query.bind(1, table);
  return query.executeStep();
}

}  // namespace

// Prepared INSERT statements by column list: the batches of one import share
// their columns, and preparing once per list keeps large imports fast. The
// columns are the keys (client_id, firm_id, for numbered tables line_id) and
// then the batch's other columns in its own order. The statements are
// SQLite's own, so that a text binds with its length without being copied.
class TableRowsWriter::Inserts {
 public:
  // The statements of one column list: one row, and a group of rows that
  // share a column list, inserted by one step in their order.
  struct Prepared {
    sqlite3_stmt* one() const { return one_.get(); }
    sqlite3_stmt* group() const { return group_.get(); }
    std::size_t group_rows() const { return group_rows_; }

   private:
    friend class Inserts;
    struct Finalize {
      void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> one_, group_;
    std::size_t group_rows_ = 1;
  };

  Inserts(SQLite::Database& database, std::string table, bool numbered)
      : database_(database), table_(std::move(table)), numbered_(numbered) {}

  // The statements of `columns`, prepared on first use.
  const Prepared& for_columns(std::vector<std::string> columns) {
    auto found = statements_.find(columns);
    if (found == statements_.end()) {
      Prepared prepared;
      prepared.one_.reset(prepare(columns, 1));
      const std::size_t values = columns.size() + (numbered_ ? 3 : 2);
      const auto limit =
          static_cast<std::size_t>(sqlite3_limit(database_.getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1));
      prepared.group_rows_ = std::clamp<std::size_t>(limit / values, 1, kGroupRows);
      if (prepared.group_rows_ > 1) prepared.group_.reset(prepare(columns, prepared.group_rows_));
      found = statements_.emplace(std::move(columns), std::move(prepared)).first;
    }
    return found->second;
  }

 private:
  // The most rows of a group: each step of a statement opens the table anew,
  // which a group of rows does once.
  static constexpr std::size_t kGroupRows = 64;

  sqlite3_stmt* prepare(const std::vector<std::string>& columns, std::size_t rows) const {
    std::string names = "\"client_id\", \"firm_id\"";
    std::string parameters = "?, ?";
    if (numbered_) {
      names += ", \"line_id\"";
      parameters += ", ?";
    }
    for (const auto& column : columns) {
      names += ", " + quote_identifier(column);
      parameters += ", ?";
    }
    std::string sql = "INSERT INTO " + quote_identifier(table_) + " (" + names + ") VALUES (" + parameters + ")";
    for (std::size_t row = 1; row < rows; ++row) sql += ", (" + parameters + ")";
    sqlite3_stmt* statement = nullptr;
    const int result =
        sqlite3_prepare_v2(database_.getHandle(), sql.c_str(), static_cast<int>(sql.size() + 1), &statement, nullptr);
    if (result != SQLITE_OK) {
      sqlite3_finalize(statement);
      throw SQLite::Exception(database_.getHandle(), result);
    }
    return statement;
  }

  SQLite::Database& database_;
  std::string table_;
  bool numbered_;
  std::map<std::vector<std::string>, Prepared> statements_;
};

TableRowsWriter::TableRowsWriter(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                                 std::string_view firm_id, Lines lines, Export rows)
    : pool_(pool),
      table_(table_name),
      client_(client_id),
      firm_(firm_id),
      numbered_(table_.starts_with("raw_trn")),
      lines_(lines),
      export_(rows) {}

// An unfinished writer's transaction rolls back here, before its connection
// goes back to the pool.
TableRowsWriter::~TableRowsWriter() {
  inserts_.reset();
  transaction_.reset();
}

void TableRowsWriter::begin() {
  connection_.emplace(pool_.acquire());
  transaction_.emplace(**connection_);
  // A whole export holds every object there is: nothing earlier is kept.
  keep_other_guids_ = export_ == Export::changes && has_unsynced_rows(**connection_, table_, client_, firm_) &&
                      has_guid_column(**connection_, table_);
  if (!keep_other_guids_) {
    SQLite::Statement statement(**connection_,
                                "DELETE FROM " + quote_identifier(table_) + " WHERE client_id = ? AND firm_id = ?");
    statement.bind(1, client_);
    statement.bind(2, firm_);
    statement.exec();
  }
  inserts_ = std::make_unique<Inserts>(**connection_, table_, numbered_);
  held_line_ =
      fmt::format("Deleted existing data for table {} with client_id {} and firm_id {}", table_, client_, firm_);
  if (lines_ == Lines::at_once) print_held_lines();
}

// Unsynced rows are replaced guid by guid, each guid before its first new row
// goes in, so that rows of one guid arriving in different batches all stay.
void TableRowsWriter::delete_replaced(std::vector<core::Json> row_guids) {
  core::Json guids = core::Json::array();
  for (auto& guid : row_guids) {
    if (!guid.is_null() && replaced_guids_.insert(guid).second) guids.push_back(std::move(guid));
  }
  if (guids.empty()) return;
  SQLite::Statement statement(**connection_, "DELETE FROM " + quote_identifier(table_) +
                                                 " WHERE client_id = ? AND firm_id = ? AND \"guid\" IN "
                                                 "(SELECT value FROM json_each(?))");
  statement.bind(1, client_);
  statement.bind(2, firm_);
  statement.bind(3, core::write_json(guids));
  statement.exec();
}

void TableRowsWriter::add(const RowBatch& rows) {
  if (rows.empty()) return;
  if (!transaction_) begin();
  const auto guid_column = rows.column("guid");
  const auto guid = [&](std::size_t row) {
    return guid_column ? rows.json(rows.row(row)[*guid_column]) : core::Json();
  };
  if (keep_other_guids_) {
    std::vector<core::Json> guids;
    for (std::size_t row = 0; row < rows.size(); ++row) guids.push_back(guid(row));
    delete_replaced(std::move(guids));
  }

  std::vector<std::string> names;
  std::vector<std::size_t> bound;
  for (std::size_t column = 0; column < rows.columns().size(); ++column) {
    if (is_key_column(rows.columns()[column])) continue;
    names.push_back(rows.columns()[column]);
    bound.push_back(column);
  }
  const auto& prepared = inserts_->for_columns(std::move(names));
  // Inserts `count` rows from `first` on with `statement`, a row's values
  // bound after another's.
  const auto insert_rows = [&](sqlite3_stmt* statement, std::size_t first, std::size_t count) {
    int index = 1;
    for (std::size_t row = first; row < first + count; ++row) {
      index = bind_keys(statement, index, numbered_ ? guid(row) : core::Json());
      const auto cells = rows.row(row);
      for (const std::size_t column : bound) bind_cell(statement, index++, rows, cells[column]);
    }
    insert(statement, count);
  };
  std::size_t row = 0;
  for (const std::size_t group = prepared.group_rows(); group > 1 && rows.size() - row >= group; row += group) {
    insert_rows(prepared.group(), row, group);
  }
  for (; row < rows.size(); ++row) insert_rows(prepared.one(), row, 1);
}

int TableRowsWriter::bind_keys(sqlite3_stmt* statement, int index, const core::Json& guid) {
  bind_text(statement, index++, client_);
  bind_text(statement, index++, firm_);
  if (numbered_) check_bound(statement, sqlite3_bind_int64(statement, index++, next_line_id(guid, line_numbers_)));
  return index;
}

void TableRowsWriter::insert(sqlite3_stmt* statement, std::size_t rows) {
  const int result = sqlite3_step(statement);
  if (result != SQLITE_DONE) {
    SQLite::Exception error(sqlite3_db_handle(statement), result);
    sqlite3_reset(statement);
    throw error;
  }
  sqlite3_reset(statement);
  count_ += rows;
}

void TableRowsWriter::print_held_lines() {
  if (held_line_) core::out::line(*std::exchange(held_line_, std::nullopt));
}

TableResult TableRowsWriter::finish(core::TimePoint now, const std::optional<LastAlterId>& last_alter_id) {
  if (!transaction_ && export_ == Export::whole) begin();
  print_held_lines();
  if (transaction_) {
    inserts_.reset();
    update_sync_status(**connection_, table_, client_, firm_, kStatusPending, static_cast<std::int64_t>(count_),
                       std::nullopt, now);
    if (export_ == Export::whole) mark_remote_replacement(**connection_, table_, client_, firm_, now);
    if (last_alter_id) update_last_alter_id(**connection_, table_, client_, firm_, *last_alter_id, now);
    transaction_->commit();
    transaction_.reset();
    connection_.reset();
    core::out::print("Inserted {} records into table {}", count_, table_);
  }
  return TableResult{table_, true, count_, std::nullopt};
}

}  // namespace morvane::store
