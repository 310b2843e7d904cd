#pragma once
// Rows of one table, for one client and firm, into the analytics server in
// batches that shrink when the server finds them too large.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/client.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "store/table_result.hpp"

namespace morvane::analytics {

// Hands out up to `count` further rows, in order; fewer only when the rows
// run out. Awaited, so that reading them may run on the blocking pool.
using RowSource = std::function<core::Task<std::vector<core::Json>>(std::size_t count)>;

// Inserts `total` rows, drawn from `next_rows` a batch at a time, with
// JSONEachRow, 5000 at a time; a batch found too large is sent again at the
// next size of 5000, 500, 50, 10, 1. Between accepted batches it pauses (the
// timing's batch pause), and draws and writes the next batch meanwhile. At
// most one batch of rows is held. The result always has `success` true and
// the uploaded count; any failure throws core::Error. Batches accepted before
// a failure stay on the server.
core::Task<store::TableResult> upload_batches(const Context& context, std::string table, std::size_t total,
                                              RowSource next_rows, std::string client_id, std::string firm_id);

// The same for rows that are all in memory already.
core::Task<store::TableResult> upload_batches(const Context& context, std::string table, std::vector<core::Json> rows,
                                              std::string client_id, std::string firm_id);

// The request body of one batch: the rows as compact JSON, joined with line
// feeds. An object gets `sync_version` and `firm_id` (replacing any),
// `client_id` when it has none, and a new random `guid` when it has none or
// null, merged in while it is written, so that no row is copied; other
// values are written unchanged. A row that cannot be written becomes "{}".
std::string write_upload_lines(std::span<const core::Json> rows, std::string_view version, std::string_view client_id,
                               std::string_view firm_id);

}  // namespace morvane::analytics
