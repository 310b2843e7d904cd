#pragma once
// The incremental import of one configured table.

#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "store/db_pool.hpp"
#include "store/table_result.hpp"
#include "tally/config.hpp"
#include "tally/transport.hpp"

namespace morvane::tally {

// One table's outcome and the AlterID its request started from: above 0 when
// the table had been imported before and only newer objects were asked for;
// 0 for a whole import.
struct TableImport {
  store::TableResult result;
  std::int64_t from_alter_id = 0;
};

// Asks Tally for the table's objects altered since the last import for the
// client and firm, stores them, marks the table "pending" and advances the
// last AlterID, stamping what it writes with `clock`. The last AlterID is
// kept with the period, company and table definition it was imported under;
// when any of them changed, or `full_import` is set, the table is asked for
// from AlterID 0 and its rows for the pair are replaced whole (see
// TableRowsWriter::Export::whole), an answer without records included. The answer is cleaned,
// converted and stored as it arrives, in one replacement committed once it
// is whole; statements and the passes over the answer run on the runtime's
// blocking pool. The caller holds
// the DbPool lock. An answer over a ceiling of `ceilings` fails like any
// other. Failures throw core::Error with the text the import reports for the
// table.
core::Task<TableImport> import_table(std::string table_name, core::Json table_config, std::string client_id,
                                     std::string firm_id, Settings settings, bool full_import,
                                     const ExportCeilings& ceilings, store::SqlitePool& pool,
                                     const core::Timing& timing, const core::Clock& clock, core::Runtime& runtime);

}  // namespace morvane::tally
