/*
 * Creates the local SQLite tables and keeps configured ones in step with their JSON definitions.
 * configured_table_columns alone decides which columns a definition means; the CREATE statement,
 * the added columns and the merged definition all start from its list, so they agree on names and
 * types. The CREATE statements leave existing tables alone, so create_tables can run again on each
 * import and then adds the fields an older table lacks. It covers sync_status and data_versions,
 * while config and sync_metadata are created by save_company_info and init_sync_metadata_table.
 */
#include "store/tables.hpp"

#include <set>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "core/out.hpp"
#include "core/time.hpp"
#include "store/sql.hpp"
#include "store/sync_metadata.hpp"

namespace morvane::store {

const std::string kCreateSyncStatusTable =
    "CREATE TABLE IF NOT EXISTS sync_status (\n"
    "            table_name TEXT NOT NULL,\n"
    "            client_id TEXT NOT NULL,\n"
    "            firm_id TEXT NOT NULL,\n"
    "            last_sync_timestamp TEXT,\n"
    "            sync_status TEXT,\n"
    "            records_count INTEGER,\n"
    "            error_message TEXT,\n"
    "            PRIMARY KEY (table_name, client_id, firm_id)\n"
    "        )";

// The timestamp is part of the key, so a pair can have many versions but only one for a given
// timestamp.
const std::string kCreateDataVersionsTable =
    "CREATE TABLE IF NOT EXISTS data_versions (\n"
    "            client_id TEXT NOT NULL,\n"
    "            firm_id TEXT NOT NULL,\n"
    "            sync_timestamp TEXT NOT NULL,\n"
    "            version_name TEXT,\n"
    "            PRIMARY KEY (client_id, firm_id, sync_timestamp)\n"
    "        )";

const std::string kCreateConfigTable =
    "CREATE TABLE IF NOT EXISTS config (\n"
    "            client_id TEXT NOT NULL,\n"
    "            firm_id TEXT NOT NULL,\n"
    "            update_timestamp TEXT NOT NULL,\n"
    "            company_name TEXT NOT NULL,\n"
    "            period_from TEXT,\n"
    "            period_to TEXT,\n"
    "            PRIMARY KEY (client_id, firm_id)\n"
    "        )";

const std::string kCreateSyncMetadataTable =
    "CREATE TABLE IF NOT EXISTS sync_metadata (\n"
    "            table_name TEXT NOT NULL,\n"
    "            client_id TEXT NOT NULL,\n"
    "            firm_id TEXT NOT NULL,\n"
    "            last_alter_id INTEGER NOT NULL DEFAULT 0,\n"
    "            last_sync_timestamp TEXT NOT NULL,\n"
    "            PRIMARY KEY (table_name, client_id, firm_id)\n"
    "        )";

// Ten parameters: 1 and 2 are the key, 3 to 6 the inserted values, 7 to 10 the same values for the
// update. The conflict clause relies on the primary key of kCreateConfigTable.
const std::string kUpsertConfig =
    "INSERT INTO config \n"
    "        (client_id, firm_id, update_timestamp, company_name, period_from, period_to) \n"
    "        VALUES (?, ?, ?, ?, ?, ?)\n"
    "        ON CONFLICT (client_id, firm_id) \n"
    "        DO UPDATE SET update_timestamp = ?, company_name = ?, period_from = ?, period_to = ?";

namespace {

// Falls back to TEXT for a missing type, a type that is no string and a word not listed, so a
// column always gets some type. For example "amount" gives REAL, "logical" gives INTEGER and
// "date" gives TEXT.
std::string_view sql_type(const core::Json& type) {
  if (!type.is_string()) return "TEXT";
  const auto& word = type.get_ref<const std::string&>();
  if (word == "rate" || word == "amount" || word == "quantity") return "REAL";
  if (word == "number" || word == "logical") return "INTEGER";
  return "TEXT";
}

bool has_field_named(const core::Json& fields, std::string_view name) {
  if (!fields.is_array()) return false;
  for (const auto& field : fields) {
    if (field.is_object()) {
      auto found = field.find("name");
      if (found != field.end() && found->is_string() && found->get_ref<const std::string&>() == name) return true;
    }
  }
  return false;
}

struct TableColumn {
  std::string name;
  std::string definition;  // as the CREATE statement writes it
  // add_missing_columns adds only these. The fixed columns are NOT NULL without a default, which
  // SQLite refuses in ADD COLUMN.
  bool configured;         // from a field of the definition, not a fixed column
};

// The columns of a configured table, in the CREATE statement's order.
std::vector<TableColumn> configured_table_columns(std::string_view table_name, const core::Json& definition) {
  // Stands in when the definition has no `fields`: being null and not an array, it fails the array
  // checks below. It must live as long as the pointer to it.
  const core::Json no_fields;
  const core::Json* fields = &no_fields;
  if (definition.is_object()) {
    if (auto found = definition.find("fields"); found != definition.end()) fields = &*found;
  }

  std::vector<TableColumn> columns;
  std::set<std::string, std::less<>> used;
  if (table_name.starts_with("raw_trn")) {
    columns.push_back({"line_id", "line_id INTEGER NOT NULL", false});
    used.emplace("line_id");
  }
  for (std::string_view key : {"firm_id", "client_id"}) {
    // A configured firm_id or client_id takes the place of the fixed one: it then appears at its
    // position in the field list, with its configured type and without NOT NULL. Either way the
    // table has both columns, so the column list is never empty.
    if (!has_field_named(*fields, key)) {
      columns.push_back({std::string(key), std::string(key) + " TEXT NOT NULL", false});
      used.emplace(key);
    }
  }
  if (fields->is_array()) {
    for (const auto& field : *fields) {
      // A field without a usable name still gets a column, under this name. Several of them share
      // one column, as the duplicate check below keeps the first.
      std::string name = "unknown";
      core::Json type;
      if (field.is_object()) {
        if (auto found = field.find("name"); found != field.end() && found->is_string()) name = *found;
        if (auto found = field.find("type"); found != field.end()) type = *found;
      }
      // The first use of a name wins, as a repeated column would make the CREATE statement fail.
      // In a raw_trn table a configured line_id is dropped here in favour of the fixed one.
      if (!used.insert(name).second) continue;
      // Built before the next line moves the name away.
      std::string column = quote_identifier(name) + " " + std::string(sql_type(type));
      columns.push_back({std::move(name), std::move(column), true});
    }
  }
  return columns;
}

// SQLite matches column names without regard to ASCII case.
std::string folded(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// A table named raw_trn_x with no usable fields gets line_id, firm_id and client_id, in that
// order.
std::string build_sqlite_create_table(std::string_view table_name, const core::Json& definition) {
  std::string statement = "CREATE TABLE IF NOT EXISTS " + quote_identifier(table_name) + " (\n  ";
  bool first = true;
  for (const auto& column : configured_table_columns(table_name, definition)) {
    if (!first) statement += ",\n  ";
    statement += column.definition;
    first = false;
  }
  statement += "\n)";
  return statement;
}

std::vector<std::string> table_columns(SqlitePool& pool, std::string_view table_name) {
  auto connection = pool.acquire();
  SQLite::Statement query(*connection, "PRAGMA table_info(" + quote_identifier(table_name) + ")");
  std::vector<std::string> columns;
  while (query.executeStep()) columns.push_back(query.getColumn("name").getString());
  return columns;
}

core::Json with_stored_columns(SqlitePool& pool, std::string_view table_name, core::Json definition) {
  std::set<std::string, std::less<>> known;
  // Names are folded on both sides, so a stored "Amount" counts as the configured "amount" and is
  // not added a second time.
  for (const auto& column : configured_table_columns(table_name, definition)) known.insert(folded(column.name));
  std::vector<core::Json> stored;
  auto connection = pool.acquire();
  SQLite::Statement query(*connection, "PRAGMA table_info(" + quote_identifier(table_name) + ")");
  while (query.executeStep()) {
    const std::string name = query.getColumn("name").getString();
    if (known.contains(folded(name))) continue;
    // Only the SQL type can be recovered, not the configured word: a "quantity" field was stored
    // as REAL and comes back as "amount", which sql_type maps to REAL again.
    const std::string type = query.getColumn("type").getString();
    // The configured type that the column's SQL type stands for.
    stored.push_back({{"name", name}, {"type", type == "REAL" ? "amount" : type == "INTEGER" ? "number" : "text"}});
  }
  // With nothing to add the definition goes back untouched, even if it is no object.
  if (stored.empty()) return definition;
  // From here on the definition must be an object with an array in `fields`, so a value of another
  // kind is replaced, not reported.
  if (!definition.is_object()) definition = core::Json::object();
  core::Json& fields = definition["fields"];
  if (!fields.is_array()) fields = core::Json::array();
  for (auto& field : stored) fields.push_back(std::move(field));
  return definition;
}

void add_missing_columns(SqlitePool& pool, std::string_view table_name, const core::Json& definition) {
  std::set<std::string, std::less<>> present;
  // table_columns has given its connection back by the time the ALTER statements run.
  for (const auto& name : table_columns(pool, table_name)) present.insert(folded(name));
  for (const auto& column : configured_table_columns(table_name, definition)) {
    if (!column.configured || present.contains(folded(column.name))) continue;
    // Rows already in the table read as NULL in the new column. Each column is its own statement,
    // so a failure keeps those added before it.
    pool.execute("ALTER TABLE " + quote_identifier(table_name) + " ADD COLUMN " + column.definition);
  }
}

void create_tables(SqlitePool& pool, const core::Json& document) {
  // The status tables come before any look at the document, so they exist even when it is
  // unusable.
  pool.execute(kCreateSyncStatusTable);
  pool.execute(kCreateDataVersionsTable);
  if (!document.is_object()) return;
  for (const char* section : {"master", "transaction"}) {
    auto tables = document.find(section);
    // A missing section, and below it an entry without a string name, is skipped silently; only a
    // database error ends the run.
    if (tables == document.end() || !tables->is_array()) continue;
    for (const auto& table : *tables) {
      if (!table.is_object()) continue;
      auto name = table.find("name");
      if (name == table.end() || !name->is_string()) continue;
      const auto& table_name = name->get_ref<const std::string&>();
      pool.execute(build_sqlite_create_table(table_name, table));
      // A table created by an earlier import gains the fields configured since.
      add_missing_columns(pool, table_name, table);
    }
  }
}

void init_sync_metadata_table(SqlitePool& pool) {
  core::out::line("[DEBUG] Creating sync_metadata table if it doesn't exist");
  pool.execute(kCreateSyncMetadataTable);
  // The CREATE above leaves an existing table as it is, so columns are dealt with in this separate
  // step, once the table is sure to exist.
  add_sync_metadata_columns(pool);
  core::out::line("[DEBUG] sync_metadata table initialized");
}

void save_company_info(SqlitePool& pool, std::string_view client_id, std::string_view firm_id,
                       std::string_view company_name, std::string_view period_from, std::string_view period_to,
                       core::TimePoint now) {
  const std::string timestamp = core::format_utc_12_hour(now);
  // Must come before the upsert is prepared, as preparing a statement on a missing table throws.
  pool.execute(kCreateConfigTable);
  auto connection = pool.acquire();
  SQLite::Statement statement(*connection, kUpsertConfig);
  // An empty period is stored as an empty text, not as NULL, although the columns allow NULL.
  const std::string client(client_id), firm(firm_id), company(company_name), from(period_from), to(period_to);
  statement.bind(1, client);
  statement.bind(2, firm);
  // The same four values twice: once for the insert, once for the update.
  for (int offset : {3, 7}) {
    statement.bind(offset, timestamp);
    statement.bind(offset + 1, company);
    statement.bind(offset + 2, from);
    statement.bind(offset + 3, to);
  }
  statement.exec();
}

}  // namespace morvane::store
