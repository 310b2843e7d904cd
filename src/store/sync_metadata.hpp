#pragma once
// How far each table has been imported, per client and firm (sync_metadata).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "core/time.hpp"
#include "store/db_pool.hpp"

namespace morvane::store {

// What a table's export asked Tally for besides the AlterID: the period, the
// company and the table's definition. A last AlterID holds only under the
// scope it was imported with: under another, the objects at or below it
// would never be asked for.
struct ImportScope {
  std::string period_from;
  std::string period_to;
  std::string company_name;
  // A fingerprint of the table's configuration (SHA-256, hexadecimal).
  std::string definition_sha256;

  bool operator==(const ImportScope&) const = default;
};

// The highest AlterID imported so far for a table, client and firm.
struct LastAlterId {
  std::int64_t value = 0;
  // None when stored by an earlier version, which kept no scope.
  std::optional<ImportScope> scope;
};

// The stored last AlterID, none when there is none. The caller holds the
// DbPool lock. Throws the database's error.
std::optional<LastAlterId> get_last_alter_id(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                                             std::string_view firm_id);

// Stores a table's last AlterID with its scope, stamped with `now` in local
// time, on the caller's connection (inside the transaction that stored the
// rows).
void update_last_alter_id(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                          std::string_view firm_id, const LastAlterId& alter_id, core::TimePoint now);

// Adds to an existing sync_metadata table the columns that later versions
// keep there. The caller holds the DbPool lock.
void add_sync_metadata_columns(SqlitePool& pool);

// Marks, on the caller's connection (inside the transaction that replaced
// the pair's rows with a whole export), that the next sync replaces every row
// of the pair on the analytics server, not only those of the guids it uploads:
// the objects that left Tally must leave that copy too.
void mark_remote_replacement(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                             std::string_view firm_id, core::TimePoint now);

// Whether the pair's rows on the analytics server are to be replaced whole.
// False where no import has marked it (also in a database of an earlier
// version). The caller holds the DbPool lock.
bool remote_replacement_due(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                            std::string_view firm_id);

// Clears the mark once the sync has replaced the server's rows, on the
// caller's connection (inside the transaction that marks the table synced).
void clear_remote_replacement(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                              std::string_view firm_id);

}  // namespace morvane::store
