#pragma once
// How far each table has been imported, per client and firm (sync_metadata).

#include <cstdint>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "core/time.hpp"
#include "database/sqlite/db_pool.hpp"

namespace morvane::database {

// The highest AlterID imported so far, 0 when there is none. The caller
// holds the DbPool lock. Throws the database's error.
std::int64_t get_last_alter_id(SqlitePool& pool, std::string_view table_name, std::string_view client_id,
                               std::string_view firm_id);

// Stores a new highest AlterID, stamped with `now` in local time, on the
// caller's connection (inside the transaction that stored the rows).
void update_last_alter_id(SQLite::Database& connection, std::string_view table_name, std::string_view client_id,
                          std::string_view firm_id, std::int64_t alter_id, core::TimePoint now);

}  // namespace morvane::database
