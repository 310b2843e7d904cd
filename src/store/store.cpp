#include "store/store.hpp"

#include <map>
#include <memory>

#include <SQLiteCpp/Statement.h>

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

// Prepared INSERT statements by column list: rows of one table mostly share
// their keys, and preparing once per list keeps large imports fast. The
// columns are the keys (client_id, firm_id, for numbered tables line_id) and
// then the row's other keys in its own, ascending, order.
class TableRowsWriter::Inserts {
 public:
  Inserts(SQLite::Database& database, std::string table, bool numbered)
      : database_(database), table_(std::move(table)), numbered_(numbered) {}

  SQLite::Statement& for_row(const core::Json::object_t& row) {
    // Most rows have the keys of the row before: compared in place, nothing
    // is built for them.
    if (last_ != nullptr && same_columns(row, last_->first)) return *last_->second;
    std::vector<std::string> columns;
    for (const auto& [key, value] : row) {
      if (!is_key_column(key)) columns.push_back(key);
    }
    auto found = statements_.find(columns);
    if (found == statements_.end()) found = statements_.emplace(columns, prepare(columns)).first;
    last_ = &*found;
    return *last_->second;
  }

 private:
  using Entry = std::pair<const std::vector<std::string>, std::unique_ptr<SQLite::Statement>>;

  static bool same_columns(const core::Json::object_t& row, const std::vector<std::string>& columns) {
    auto column = columns.begin();
    for (const auto& [key, value] : row) {
      if (is_key_column(key)) continue;
      if (column == columns.end() || *column != key) return false;
      ++column;
    }
    return column == columns.end();
  }

  std::unique_ptr<SQLite::Statement> prepare(const std::vector<std::string>& columns) const {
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
    return std::make_unique<SQLite::Statement>(
        database_, "INSERT INTO " + quote_identifier(table_) + " (" + names + ") VALUES (" + parameters + ")");
  }

  SQLite::Database& database_;
  std::string table_;
  bool numbered_;
  std::map<std::vector<std::string>, std::unique_ptr<SQLite::Statement>> statements_;
  Entry* last_ = nullptr;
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
  held_line_ = fmt::format("Deleted existing data for table {} with client_id {} and firm_id {}", table_, client_, firm_);
  if (lines_ == Lines::at_once) print_held_lines();
}

// Unsynced rows are replaced guid by guid, each guid before its first new row
// goes in, so that rows of one guid arriving in different batches all stay.
void TableRowsWriter::delete_replaced(const std::vector<core::Json>& rows) {
  core::Json guids = core::Json::array();
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    auto guid = row.find("guid");
    if (guid != row.end() && !guid->is_null() && replaced_guids_.insert(*guid).second) guids.push_back(*guid);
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

void TableRowsWriter::add(const std::vector<core::Json>& rows) {
  if (rows.empty()) return;
  if (!transaction_) begin();
  if (keep_other_guids_) delete_replaced(rows);

  // The keys are bound from here rather than stamped onto the rows: the
  // stored values are those add_row_keys gives, without copying any row.
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto& object = row.get_ref<const core::Json::object_t&>();
    auto& statement = inserts_->for_row(object);
    int index = 1;
    statement.bindNoCopy(index++, client_);
    statement.bindNoCopy(index++, firm_);
    if (numbered_) statement.bind(index++, next_line_id(row, line_numbers_));
    for (const auto& [key, value] : object) {
      if (!is_key_column(key)) bind_json_value(statement, index++, value);
    }
    statement.exec();
    statement.reset();
    ++count_;
  }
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

TableResult store_table_rows(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                             std::string_view firm_id, const std::vector<core::Json>& rows, core::TimePoint now) {
  TableRowsWriter writer(pool, table_name, client_id, firm_id);
  writer.add(rows);
  return writer.finish(now);
}

}  // namespace morvane::store
