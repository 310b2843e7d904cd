/*
 * Copies locally stored rows to ClickHouse for each selected client/firm pair and keeps
 * sync_status in step. sync_pending_tables probes the server, reads the pairs and works through
 * each in rounds: it rereads the waiting names, tries the matching configured tables and `config`,
 * and pauses when something failed. sync_table takes one configured table from in_progress to
 * complete or failed and reports failure by throwing, sync_config_table by returning true. Attempt
 * counts live in memory for one pair in one run, while sync_status carries progress between rounds
 * and runs.
 */
#include "database/clickhouse/sync.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "database/clickhouse/client.hpp"
#include "database/clickhouse/tables.hpp"
#include "database/clickhouse/upload.hpp"
#include "database/sqlite/sql.hpp"
#include "database/sqlite/sync_status.hpp"

namespace morvane::clickhouse {
namespace {

using database::SqlitePool;

// Used when the caller gives no limit; a given 0 passes over every table without an attempt.
constexpr unsigned kDefaultRetryLimit = 3;
constexpr std::size_t kShownJsonBytes = 200;
constexpr std::string_view kConfigTable = "config";

// in_progress counts as waiting, so a table whose run stopped between the first mark and the last
// is picked up again.
constexpr const char* kPendingQuery =
    "SELECT table_name, sync_status FROM sync_status\n"
    "WHERE client_id = ? AND firm_id = ?\n"
    "AND sync_status IN ('pending', 'in_progress', 'failed')";

// The six keys must stay the same as the columns in config_definition: one shapes the rows, the
// other the table they go into.
constexpr const char* kConfigRowsQuery =
    "SELECT json_object('client_id', client_id, 'firm_id', firm_id,\n"
    "'update_timestamp', update_timestamp, 'company_name', company_name,\n"
    "'period_from', period_from, 'period_to', period_to) as json_data\n"
    "FROM config\n"
    "WHERE client_id = ? AND firm_id = ?";

// The analytics table of the local `config` rows: its six columns, as text.
core::Json config_definition() {
  core::Json fields = core::Json::array();
  for (const char* column : {"client_id", "firm_id", "update_timestamp", "company_name", "period_from", "period_to"}) {
    fields.push_back({{"name", column}, {"type", "text"}});
  }
  return {{"fields", std::move(fields)}, {"name", kConfigTable}};
}

struct Pair {
  std::string client_id;
  std::string firm_id;
};

// The placeholders come in the order client, then firm, which read_pairs relies on when it binds.
// The identifiers stay out of the text, which sync_pending_tables prints.
std::string pairs_query(bool by_client, bool by_firm) {
  std::string statement = "SELECT DISTINCT client_id, firm_id FROM sync_status";
  if (by_client && by_firm) {
    statement += " WHERE client_id = ? AND firm_id = ?";
  } else if (by_client) {
    statement += " WHERE client_id = ?";
  } else if (by_firm) {
    statement += " WHERE firm_id = ?";
  }
  return statement;
}

// The sync_status queries end the run; their errors leave as core::Error.
std::vector<Pair> read_pairs(SqlitePool& pool, const std::string& statement, const std::optional<std::string>& client_id,
                             const std::optional<std::string>& firm_id) {
  try {
    auto connection = pool.acquire();
    SQLite::Statement query(*connection, statement);
    int index = 1;
    // With both identifiers given they take 1 and 2; the firm alone takes 1. The same optionals
    // must have shaped the statement, or placeholders and values no longer match.
    if (client_id) query.bind(index++, *client_id);
    if (firm_id) query.bind(index, *firm_id);
    std::vector<Pair> pairs;
    while (query.executeStep()) pairs.push_back({query.getColumn(0).getString(), query.getColumn(1).getString()});
    return pairs;
  } catch (const SQLite::Exception& error) {
    throw core::Error(error.what());
  }
}

// The names of the pair's tables that still wait for the analytics server.
std::set<std::string, std::less<>> read_pending(SqlitePool& pool, const Pair& pair) {
  try {
    auto connection = pool.acquire();
    SQLite::Statement query(*connection, kPendingQuery);
    query.bind(1, pair.client_id);
    query.bind(2, pair.firm_id);
    std::set<std::string, std::less<>> names;
    while (query.executeStep()) names.insert(query.getColumn(0).getString());
    return names;
  } catch (const SQLite::Exception& error) {
    throw core::Error(error.what());
  }
}

std::vector<std::string> table_columns(SqlitePool& pool, const std::string& table) {
  auto connection = pool.acquire();
  SQLite::Statement query(*connection, "PRAGMA table_info(" + database::quote_identifier(table) + ")");
  std::vector<std::string> columns;
  while (query.executeStep()) columns.push_back(query.getColumn("name").getString());
  return columns;
}

// Wraps text as an SQL string with each quote doubled: it's becomes 'it''s'. Column names need
// this form because json_object takes them as string keys.
std::string sql_string_literal(std::string_view text) {
  std::string literal = "'";
  for (char c : text) {
    if (c == '\'') literal.push_back('\'');
    literal.push_back(c);
  }
  literal.push_back('\'');
  return literal;
}

// Each row of the table as one JSON object text, keyed by its column names.
std::string rows_query(const std::string& table, const std::vector<std::string>& columns) {
  std::vector<std::string> arguments;
  arguments.reserve(columns.size());
  for (const auto& column : columns) {
    arguments.push_back(sql_string_literal(column) + ", " + database::quote_identifier(column));
  }
  return fmt::format("SELECT json_object({}) as json_data FROM {} WHERE client_id = ? AND firm_id = ?",
                     fmt::join(arguments, ", "), database::quote_identifier(table));
}

// The statement must select the text as its first column and take two parameters, client then
// firm. All rows are held in memory at once. The query is declared after the connection, so it is
// destroyed first.
std::vector<std::string> json_texts(SqlitePool& pool, const std::string& statement, const std::string& client_id,
                                    const std::string& firm_id) {
  auto connection = pool.acquire();
  SQLite::Statement query(*connection, statement);
  query.bind(1, client_id);
  query.bind(2, firm_id);
  std::vector<std::string> texts;
  while (query.executeStep()) texts.push_back(query.getColumn(0).getString());
  return texts;
}

// At most the first 200 bytes, cut back to a character boundary.
std::string_view shown_json(std::string_view text) {
  if (text.size() <= kShownJsonBytes) return text;
  // text[end] is the first byte to be dropped, and a continuation byte there (10xxxxxx) means the
  // cut falls inside a character. With a three-byte character at 199 to 201, end goes from 200 to
  // 199 and the whole character is left out.
  std::size_t end = kShownJsonBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Runs a step of the table step against the local database, on the blocking
// pool; its failure ends the step with the database's text.
template <class Action>
auto local_step(core::Runtime& runtime, Action action) {
  // The action is moved into the closure, but what it captures by reference still belongs to the
  // calling coroutine, so callers must await the step before those locals go away. Exceptions
  // other than SQLite's are not converted.
  return runtime.blocking([action = std::move(action)]() mutable {
    try {
      return action();
    } catch (const SQLite::Exception& error) {
      throw core::Error(error.what());
    }
  });
}

// One attempt at the `config` table; true when it failed and counts.
core::Task<bool> sync_config_table(const Context& context, core::Runtime& runtime, SqlitePool& pool, Pair pair,
                                   unsigned attempt, unsigned retry_limit) {
  core::out::print("Processing config table (attempt {}/{})", attempt, retry_limit);
  // A failure to ensure the table, fetch the rows or upload them is returned, not thrown, and
  // leaves the sync_status row as it was, so the next round finds `config` waiting again.
  auto ensure = core::outcome(ensure_clickhouse_table(context, std::string(kConfigTable), config_definition()));
  if (const auto ensured = co_await std::move(ensure); !ensured) {
    core::out::print("Failed to ensure config table exists: {}", ensured.error().text());
    co_return true;
  }

  auto fetch = core::outcome(
      runtime.blocking([&] { return json_texts(pool, kConfigRowsQuery, pair.client_id, pair.firm_id); }));
  const auto texts = co_await std::move(fetch);
  if (!texts) {
    core::out::print("Error fetching config data: {}", texts.error().only<SQLite::Exception>().what());
    co_return true;
  }
  // No rows is not a failure: the attempt is not counted and no mark is written, so `config` alone
  // then causes no further round.
  if (texts->empty()) {
    core::out::print("No config data found for this client/firm");
    co_return false;
  }
  std::vector<core::Json> values;
  for (const auto& text : *texts) {
    try {
      values.push_back(core::Json::parse(text));
    } catch (const core::Json::exception&) {
      // Left out without a word, as the table step's lines are for its tables.
    }
  }
  if (values.empty()) co_return false;

  auto upload = core::outcome(
      upload_batches(context, std::string(kConfigTable), std::move(values), pair.client_id, pair.firm_id));
  const auto result = co_await std::move(upload);
  if (!result) {
    core::out::print("Failed to upload config data: {}", result.error().text());
    co_return true;
  }
  core::out::print("Successfully synced config table");
  // The rows are on the server; a mark that did not stick only means the
  // next run uploads them again.
  auto mark = runtime.blocking([&] {
    static_cast<void>(core::attempt([&] {
      database::update_sync_status(pool, kConfigTable, pair.client_id, pair.firm_id, database::kStatusComplete,
                                   static_cast<std::int64_t>(result->count), std::nullopt, context.clock());
    }));
  });
  co_await std::move(mark);
  co_return false;
}

}  // namespace

core::Task<database::TableResult> sync_table(const Context& context, core::Runtime& runtime, std::string table_name,
                                             core::Json table_config, std::string client_id, std::string firm_id,
                                             SqlitePool& pool) {
  // The status goes to in_progress before the server is touched, and kPendingQuery still selects
  // that status. An exception in a step before the upload therefore leaves the table waiting for
  // another attempt.
  co_await local_step(runtime, [&] {
    database::update_sync_status(pool, table_name, client_id, firm_id, database::kStatusInProgress, std::nullopt,
                                 std::nullopt, context.clock());
  });
  core::out::print("Syncing table {} for client_id {} and firm_id {}", table_name, client_id, firm_id);
  auto ensure = ensure_clickhouse_table(context, table_name, std::move(table_config));
  co_await std::move(ensure);

  core::out::print("Fetching data from SQLite for table {}", table_name);
  // The columns are read on every attempt, so the statement matches the
  // table as it is now.
  const auto columns = co_await local_step(runtime, [&] { return table_columns(pool, table_name); });
  const std::string statement = rows_query(table_name, columns);
  core::out::print("Query: {}", statement);
  const auto texts = co_await local_step(runtime, [&] { return json_texts(pool, statement, client_id, firm_id); });
  core::out::print("Fetched {} rows for table {}", texts.size(), table_name);

  std::vector<core::Json> values;
  values.reserve(texts.size());
  for (const auto& text : texts) {
    try {
      values.push_back(core::Json::parse(text));
    } catch (const core::Json::exception& error) {
      core::out::print("Error parsing JSON for table {}: {}", table_name, error.what());
      core::out::print("Problematic JSON: {}", shown_json(text));
    }
  }
  core::out::print("Converted {} rows to JSON for table {}", values.size(), table_name);

  if (values.empty()) {
    co_await local_step(runtime, [&] {
      database::update_sync_status(pool, table_name, client_id, firm_id, database::kStatusComplete, 0, std::nullopt,
                                   context.clock());
    });
    core::out::print("No data to sync for table {}", table_name);
    co_return database::TableResult{table_name, true, 0, std::nullopt};
  }

  core::out::print("Uploading {} rows to ClickHouse for table {}", values.size(), table_name);
  // core::outcome turns an exception from the upload into a value. The failed mark has to be
  // awaited, and C++ allows no co_await inside a catch block.
  auto upload = core::outcome(upload_batches(context, table_name, std::move(values), client_id, firm_id));
  auto result = co_await std::move(upload);
  if (!result) {
    const std::string& failure = result.error().text();
    core::out::print("Failed to upload to ClickHouse for table {}: {}", table_name, failure);
    // The mark comes before the throw, so the table is recorded as failed by the time the caller
    // counts the attempt. If the mark itself fails, the database's text is thrown instead of the
    // upload's.
    co_await local_step(runtime, [&] {
      database::update_sync_status(pool, table_name, client_id, firm_id, database::kStatusFailed, std::nullopt,
                                   failure, context.clock());
    });
    throw core::Error(failure);
  }
  core::out::print("Successfully uploaded {} rows to ClickHouse for table {}", result->count, table_name);
  // Unlike the mark in sync_config_table, this one throws when it fails: the caller then counts a
  // failed attempt, and the status is still in_progress, so a next round within the limit uploads
  // the rows again.
  co_await local_step(runtime, [&] {
    database::update_sync_status(pool, table_name, client_id, firm_id, database::kStatusComplete,
                                 static_cast<std::int64_t>(result->count), std::nullopt, context.clock());
  });
  co_return std::move(result).value();
}

// The task owns the document and the identifiers, but only refers to the context, runtime and
// pool, which must outlive it.
core::Task<void> sync_pending_tables(const Context& context, core::Runtime& runtime, SqlitePool& pool,
                                     core::Json document,
                                     std::optional<std::string> client_id, std::optional<std::string> firm_id,
                                     std::optional<unsigned> retry_limit) {
  auto probe = clickhouse_is_available(context);
  if (!co_await std::move(probe)) {
    core::out::line("ClickHouse is offline, skipping sync");
    co_return;
  }
  core::out::line("ClickHouse is online, proceeding with sync");

  const std::string statement = pairs_query(client_id.has_value(), firm_id.has_value());
  core::out::print("Executing query: {}", statement);
  auto read = runtime.blocking([&] { return read_pairs(pool, statement, client_id, firm_id); });
  const std::vector<Pair> pairs = co_await std::move(read);
  if (pairs.empty()) {
    core::out::line("No client/firm pairs found in sync_status table with the specified criteria");
    co_return;
  }
  const unsigned limit = retry_limit.value_or(kDefaultRetryLimit);

  for (const Pair& pair : pairs) {
    core::out::print("Processing sync for client_id: {}, firm_id: {}", pair.client_id, pair.firm_id);
    auto read_first = runtime.blocking([&] { return read_pending(pool, pair); });
    const auto first_pending = co_await std::move(read_first);
    core::out::print("Found {} tables with pending status", first_pending.size());
    // Failed attempts per table for this pair; a table at the limit is passed
    // over without counting, so the rounds come to an end.
    std::map<std::string, unsigned> attempts;
    // The first value only decides whether the loop is entered: a pair with nothing waiting skips
    // it. Each round then starts the count at zero again.
    std::size_t failures = first_pending.size();

    while (failures > 0) {
      // Read anew each round, because tables marked complete in the last round must drop out. The
      // set stays fixed within a round.
      auto read_again = runtime.blocking([&] { return read_pending(pool, pair); });
      const auto pending = co_await std::move(read_again);
      if (pending.empty()) break;
      failures = 0;

      for (const char* section : {"master", "transaction"}) {
        const auto tables = document.find(section);
        if (tables == document.end() || !tables->is_array()) continue;
        for (const auto& table : *tables) {
          const auto name_value = table.find("name");
          if (name_value == table.end() || !name_value->is_string()) continue;
          const std::string& name = name_value->get_ref<const std::string&>();
          // Names in sync_status that neither the document nor `config` covers get no attempt and
          // are not counted, so they cannot keep the loop going.
          if (!pending.contains(name)) continue;
          // operator[] starts a new table at 0. References into a std::map stay valid when other
          // names are inserted, so tried can be held across the awaits.
          unsigned& tried = attempts[name];
          // With a limit of 3, a table that fails each time is tried in rounds 1 to 3; in round 4
          // tried is 3, the table is skipped and, if nothing else fails, failures stays 0 and the
          // loop ends.
          if (tried >= limit) {
            core::out::print("Skipping table {} after {} failed attempts", name, tried);
            continue;
          }
          core::out::print("Processing table: {} from {} section (attempt {}/{})", name, section, tried + 1, limit);

          // A failure here comes before sync_table marks anything, so the status row keeps its old
          // value while the attempt still counts.
          auto ensure = core::outcome(ensure_clickhouse_table(context, name, table));
          if (const auto ensured = co_await std::move(ensure); !ensured) {
            core::out::print("Failed to ensure table {} exists in ClickHouse: {}", name, ensured.error().text());
            ++tried;
            ++failures;
            continue;
          }
          auto step = core::outcome(sync_table(context, runtime, name, table, pair.client_id, pair.firm_id, pool));
          if (const auto synced = co_await std::move(step); !synced) {
            core::out::print("Failed to sync table {} (attempt {}/{}): {}", name, tried + 1, limit,
                             synced.error().text());
            ++tried;
            ++failures;
          } else {
            core::out::print("Successfully synced table {}", name);
          }
        }
      }

      // `config` takes its definition from config_definition here, not from the document, and goes
      // after the listed tables. It shares the attempt map and the limit, but a failure writes no
      // failed mark.
      if (pending.contains(kConfigTable)) {
        unsigned& tried = attempts[std::string(kConfigTable)];
        if (tried >= limit) {
          core::out::print("Skipping config table after {} failed attempts", tried);
        } else {
          auto step = sync_config_table(context, runtime, pool, pair, tried + 1, limit);
          if (co_await std::move(step)) {
            ++tried;
            ++failures;
          }
        }
      }

      if (failures > 0) {
        core::out::print("{} tables still need syncing, will retry after delay", failures);
        co_await core::sleep_for(context.timing.analytics_round_pause);
      }
    }
  }
}

}  // namespace morvane::clickhouse
