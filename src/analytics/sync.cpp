#include "analytics/sync.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "analytics/client.hpp"
#include "analytics/replace.hpp"
#include "analytics/tables.hpp"
#include "analytics/upload.hpp"
#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/sync_metadata.hpp"
#include "store/sync_rows.hpp"
#include "store/sync_status.hpp"
#include "store/tables.hpp"

namespace morvane::analytics {
namespace {

using store::ClientFirm;
using store::SqlitePool;

constexpr unsigned kDefaultRetryLimit = 3;
constexpr std::size_t kShownJsonBytes = 200;
constexpr std::string_view kConfigTable = "config";

// The analytics table of the local `config` rows: its six columns, as text.
core::Json config_definition() {
  core::Json fields = core::Json::array();
  for (const char* column : {"client_id", "firm_id", "update_timestamp", "company_name", "period_from", "period_to"}) {
    fields.push_back({{"name", column}, {"type", "text"}});
  }
  return {{"fields", std::move(fields)}, {"name", kConfigTable}};
}

// The JSON reader's description of what makes the text unreadable.
std::string parse_error(const std::string& text) {
  try {
    const core::Json value = core::Json::parse(text);
  } catch (const core::Json::exception& error) {
    return error.what();
  }
  return {};
}

// Runs work on the local database, on the blocking pool; its failure leaves
// as core::Error with the database's text.
template <class Action>
auto local_step(core::Runtime& runtime, Action action) {
  return runtime.blocking([action = std::move(action)]() mutable {
    try {
      return action();
    } catch (const SQLite::Exception& error) {
      throw core::Error(error.what());
    }
  });
}

// How an attempt at a table ended.
enum class Attempt {
  done,       // synced, or nothing to do that counts
  failed,     // a failure that counts
  timed_out,  // a failure that counts, and the server stalls: the sync ends
};

Attempt failed_attempt(const core::Failure& failure) {
  return failure.is<TimedOut>() ? Attempt::timed_out : Attempt::failed;
}

// One attempt at the `config` table.
core::Task<Attempt> sync_config_table(const Context& context, core::Runtime& runtime, SqlitePool& pool, ClientFirm pair,
                                      unsigned attempt, unsigned retry_limit) {
  core::out::print("Processing config table (attempt {}/{})", attempt, retry_limit);
  auto ensure = core::outcome(ensure_clickhouse_table(context, std::string(kConfigTable), config_definition()));
  if (const auto ensured = co_await std::move(ensure); !ensured) {
    core::out::print("Failed to ensure config table exists: {}", ensured.error().text());
    co_return failed_attempt(ensured.error());
  }

  auto fetch =
      core::outcome(runtime.blocking([&] { return store::read_config_rows(pool, pair.client_id, pair.firm_id); }));
  const auto texts = co_await std::move(fetch);
  if (!texts) {
    core::out::print("Error fetching config data: {}", texts.error().only<SQLite::Exception>().what());
    co_return Attempt::failed;
  }
  if (texts->empty()) core::out::print("No config data found for this client/firm");
  std::vector<core::Json> values;
  for (const auto& text : *texts) {
    try {
      values.push_back(core::Json::parse(text));
    } catch (const core::Json::exception&) {
      // Left out without a word, as the table step's lines are for its tables.
    }
  }

  // The pair's row goes up with a new guid every time, so every older copy
  // of it gives way, also when there is none to upload now.
  const std::string version = core::format_utc_millis(context.clock());
  std::optional<store::TableResult> result;
  if (!values.empty()) {
    auto upload = core::outcome(
        upload_batches(context, std::string(kConfigTable), std::move(values), pair.client_id, pair.firm_id));
    auto uploaded = co_await std::move(upload);
    if (!uploaded) {
      core::out::print("Failed to upload config data: {}", uploaded.error().text());
      co_return failed_attempt(uploaded.error());
    }
    result = std::move(uploaded).value();
  }
  auto replace = core::outcome(delete_replaced_rows(context, std::string(kConfigTable), pair.client_id, pair.firm_id,
                                                    version, Replacement::whole));
  if (const auto replaced = co_await std::move(replace); !replaced) {
    core::out::print("Failed to remove replaced config data from ClickHouse: {}", replaced.error().text());
    co_return failed_attempt(replaced.error());
  }
  if (!result) co_return Attempt::done;
  core::out::print("Successfully synced config table");
  // The rows are on the server; a mark that did not stick only means the
  // next run uploads them again.
  auto mark = runtime.blocking([&] {
    static_cast<void>(core::attempt([&] {
      store::update_sync_status(pool, kConfigTable, pair.client_id, pair.firm_id, store::kStatusComplete,
                                static_cast<std::int64_t>(result->count), std::nullopt, context.clock());
    }));
  });
  co_await std::move(mark);
  co_return Attempt::done;
}

// Marks the table failed with the failure's text; the caller then ends the
// step with that text (or with this write's error, when it fails).
core::Task<void> mark_failed(const Context& context, core::Runtime& runtime, SqlitePool& pool, std::string table_name,
                             std::string client_id, std::string firm_id, std::string failure) {
  auto mark = local_step(runtime, [&] {
    store::update_sync_status(pool, table_name, client_id, firm_id, store::kStatusFailed, std::nullopt, failure,
                              context.clock());
  });
  co_await std::move(mark);
}

// The tables whose last attempt failed, in the order they first failed.
class FailedTables {
 public:
  void failed(const std::string& name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  }
  void synced(const std::string& name) { std::erase(names_, name); }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::vector<std::string> names_;
};

// Uploads the rows of the table step's statement a batch at a time; an
// upload that fails marks the table failed.
core::Task<store::TableResult> upload_rows(const Context& context, core::Runtime& runtime, std::string table_name,
                                           std::string statement, std::size_t converted, std::string client_id,
                                           std::string firm_id, SqlitePool& pool) {
  core::out::print("Uploading {} rows to ClickHouse for table {}", converted, table_name);
  // Unreadable rows were reported above; here they are only left out.
  auto rows = co_await local_step(
      runtime, [&] { return std::make_unique<store::JsonRows>(pool, statement, client_id, firm_id); });
  RowSource next_rows = [&](std::size_t count) {
    return runtime.blocking([&rows, count] {
      std::vector<core::Json> batch;
      batch.reserve(count);
      while (batch.size() < count) {
        const auto text = rows->next();
        if (!text) break;
        auto value = core::Json::parse(*text, nullptr, false);
        if (!value.is_discarded()) batch.push_back(std::move(value));
      }
      return batch;
    });
  };
  auto upload = core::outcome(upload_batches(context, table_name, converted, std::move(next_rows), client_id, firm_id));
  auto result = co_await std::move(upload);
  rows.reset();
  if (!result) {
    const std::string& failure = result.error().text();
    core::out::print("Failed to upload to ClickHouse for table {}: {}", table_name, failure);
    auto mark = mark_failed(context, runtime, pool, table_name, client_id, firm_id, failure);
    co_await std::move(mark);
    result.error().rethrow();
  }
  core::out::print("Successfully uploaded {} rows to ClickHouse for table {}", result->count, table_name);
  co_return std::move(result).value();
}

// A configured table as the rounds go through them.
struct ConfiguredTable {
  const char* section;
  std::string name;
  const core::Json* config;  // its TableConfig, in the run's document
};

// The configured tables that have a text name, `master` first, each list in
// its order.
std::vector<ConfiguredTable> configured_tables(const core::Json& document) {
  std::vector<ConfiguredTable> configured;
  for (const char* section : {"master", "transaction"}) {
    const auto tables = document.find(section);
    if (tables == document.end() || !tables->is_array()) continue;
    for (const auto& table : *tables) {
      const auto name = table.find("name");
      if (name != table.end() && name->is_string()) configured.push_back({section, name->get<std::string>(), &table});
    }
  }
  return configured;
}

// One attempt at a configured table: its creation, then the table step.
core::Task<Attempt> attempt_table(const Context& context, core::Runtime& runtime, SqlitePool& pool,
                                  const ClientFirm& pair, const ConfiguredTable& table, unsigned attempt,
                                  unsigned limit) {
  auto ensure = core::outcome(ensure_clickhouse_table(context, table.name, *table.config));
  if (const auto ensured = co_await std::move(ensure); !ensured) {
    core::out::print("Failed to ensure table {} exists in ClickHouse: {}", table.name, ensured.error().text());
    co_return failed_attempt(ensured.error());
  }
  auto step =
      core::outcome(sync_table(context, runtime, table.name, *table.config, pair.client_id, pair.firm_id, pool));
  if (const auto synced = co_await std::move(step); !synced) {
    core::out::print("Failed to sync table {} (attempt {}/{}): {}", table.name, attempt, limit, synced.error().text());
    co_return failed_attempt(synced.error());
  }
  core::out::print("Successfully synced table {}", table.name);
  co_return Attempt::done;
}

}  // namespace

core::Task<store::TableResult> sync_table(const Context& context, core::Runtime& runtime, std::string table_name,
                                          core::Json table_config, std::string client_id, std::string firm_id,
                                          SqlitePool& pool) {
  co_await local_step(runtime, [&] {
    store::update_sync_status(pool, table_name, client_id, firm_id, store::kStatusInProgress, std::nullopt,
                              std::nullopt, context.clock());
  });
  core::out::print("Syncing table {} for client_id {} and firm_id {}", table_name, client_id, firm_id);
  // The rows carry every stored column, also one whose field has left the
  // configuration: the analytics table gets a column for it as well.
  auto definition = co_await local_step(
      runtime, [&] { return store::with_stored_columns(pool, table_name, std::move(table_config)); });
  auto ensure = ensure_clickhouse_table(context, table_name, std::move(definition));
  co_await std::move(ensure);

  core::out::print("Fetching data from SQLite for table {}", table_name);
  // The columns are read on every attempt, so the statement matches the
  // table as it is now.
  const auto columns = co_await local_step(runtime, [&] { return store::table_columns(pool, table_name); });
  const std::string statement = store::json_rows_statement(table_name, columns);
  core::out::print("Query: {}", statement);

  // The rows are read three times at most, never all held at once: counted
  // and checked first, read again to report the unreadable ones (only when
  // there are any), and then read, converted and uploaded a batch at a time.
  const auto [fetched, converted] = co_await local_step(runtime, [&] {
    std::pair<std::size_t, std::size_t> counts{0, 0};
    store::JsonRows rows(pool, statement, client_id, firm_id);
    while (const auto text = rows.next()) {
      ++counts.first;
      if (core::Json::accept(*text)) ++counts.second;
    }
    return counts;
  });
  core::out::print("Fetched {} rows for table {}", fetched, table_name);
  if (converted < fetched) {
    co_await local_step(runtime, [&] {
      store::JsonRows rows(pool, statement, client_id, firm_id);
      while (const auto text = rows.next()) {
        if (core::Json::accept(*text)) continue;
        core::out::print("Error parsing JSON for table {}: {}", table_name, parse_error(*text));
        core::out::print("Problematic JSON: {}", core::utf8_prefix(*text, kShownJsonBytes));
      }
    });
  }
  core::out::print("Converted {} rows to JSON for table {}", converted, table_name);

  // An import that fetched the whole table from Tally asks for every older
  // row of the pair to go, even when it found no rows at all.
  const bool whole =
      co_await local_step(runtime, [&] { return store::remote_replacement_due(pool, table_name, client_id, firm_id); });
  // Taken before the first batch: every batch's own version is at least this.
  const std::string version = core::format_utc_millis(context.clock());
  store::TableResult result{table_name, true, 0, std::nullopt};
  if (converted > 0) {
    auto upload = upload_rows(context, runtime, table_name, statement, converted, client_id, firm_id, pool);
    result = co_await std::move(upload);
  }
  if (converted > 0 || whole) {
    auto replace = core::outcome(delete_replaced_rows(context, table_name, client_id, firm_id, version,
                                                      whole ? Replacement::whole : Replacement::uploaded_guids));
    if (const auto replaced = co_await std::move(replace); !replaced) {
      const std::string& failure = replaced.error().text();
      core::out::print("Failed to remove replaced rows from ClickHouse for table {}: {}", table_name, failure);
      auto mark = mark_failed(context, runtime, pool, table_name, client_id, firm_id, failure);
      co_await std::move(mark);
      replaced.error().rethrow();
    }
  }

  // The mark of a whole replacement goes with the status, or not at all.
  co_await local_step(runtime, [&] {
    auto connection = pool.acquire();
    SQLite::Transaction transaction(*connection);
    store::update_sync_status(*connection, table_name, client_id, firm_id, store::kStatusComplete,
                              static_cast<std::int64_t>(result.count), std::nullopt, context.clock());
    if (whole) store::clear_remote_replacement(*connection, table_name, client_id, firm_id);
    transaction.commit();
  });
  if (converted == 0) core::out::print("No data to sync for table {}", table_name);
  co_return result;
}

core::Task<std::vector<std::string>> sync_pending_tables(const Context& context, core::Runtime& runtime,
                                                         SqlitePool& pool, core::Json document,
                                                         std::optional<std::string> client_id,
                                                         std::optional<std::string> firm_id,
                                                         std::optional<unsigned> retry_limit, PairTables more_tables) {
  auto probe = clickhouse_is_available(context);
  if (!co_await std::move(probe)) {
    core::out::line("ClickHouse is offline, skipping sync");
    co_return std::vector<std::string>{};
  }
  core::out::line("ClickHouse is online, proceeding with sync");

  core::out::print("Executing query: {}", store::sync_pairs_statement(client_id.has_value(), firm_id.has_value()));
  auto read = local_step(runtime, [&] { return store::read_sync_pairs(pool, client_id, firm_id); });
  const auto pairs = co_await std::move(read);
  if (pairs.empty()) {
    core::out::line("No client/firm pairs found in sync_status table with the specified criteria");
    co_return std::vector<std::string>{};
  }
  const unsigned limit = retry_limit.value_or(kDefaultRetryLimit);
  FailedTables failed_in_run;

  const std::vector<ConfiguredTable> configured = configured_tables(document);
  // Set at the first time-out: what is left of the sync stays as it was.
  bool stalled = false;

  for (const ClientFirm& pair : pairs) {
    core::out::print("Processing sync for client_id: {}, firm_id: {}", pair.client_id, pair.firm_id);
    auto read_first =
        local_step(runtime, [&] { return store::read_unsynced_tables(pool, pair.client_id, pair.firm_id); });
    const auto first_pending = co_await std::move(read_first);
    core::out::print("Found {} tables with pending status", first_pending.size());
    // Failed attempts per table for this pair; a table at the limit is passed
    // over without counting, so the rounds come to an end.
    std::map<std::string, unsigned> attempts;
    std::size_t failures = first_pending.size();
    FailedTables failed;
    // Counts a failed attempt at `name`; the first time-out ends the sync.
    const auto count_failure = [&](const std::string& name, unsigned& tried, Attempt attempt) {
      ++tried;
      ++failures;
      failed.failed(name);
      stalled = attempt == Attempt::timed_out;
    };

    while (failures > 0) {
      auto read_again =
          local_step(runtime, [&] { return store::read_unsynced_tables(pool, pair.client_id, pair.firm_id); });
      const auto pending = co_await std::move(read_again);
      if (pending.empty()) break;
      failures = 0;

      for (const ConfiguredTable& table : configured) {
        if (!pending.contains(table.name)) continue;
        unsigned& tried = attempts[table.name];
        if (tried >= limit) {
          core::out::print("Skipping table {} after {} failed attempts", table.name, tried);
          continue;
        }
        core::out::print("Processing table: {} from {} section (attempt {}/{})", table.name, table.section, tried + 1,
                         limit);
        auto step = attempt_table(context, runtime, pool, pair, table, tried + 1, limit);
        if (const Attempt attempt = co_await std::move(step); attempt != Attempt::done) {
          count_failure(table.name, tried, attempt);
          if (stalled) break;
        } else {
          failed.synced(table.name);
        }
      }

      if (!stalled && pending.contains(kConfigTable)) {
        const std::string name(kConfigTable);
        unsigned& tried = attempts[name];
        if (tried >= limit) {
          core::out::print("Skipping config table after {} failed attempts", tried);
        } else {
          auto step = sync_config_table(context, runtime, pool, pair, tried + 1, limit);
          if (const Attempt attempt = co_await std::move(step); attempt != Attempt::done) {
            count_failure(name, tried, attempt);
          } else {
            failed.synced(name);
          }
        }
      }

      if (stalled) break;
      if (failures > 0) {
        core::out::print("{} tables still need syncing, will retry after delay", failures);
        co_await core::sleep_for(context.timing.analytics_round_pause);
      }
    }

    if (!stalled && more_tables) {
      auto more = more_tables(pair);
      const PairTablesResult more_result = co_await std::move(more);
      for (const auto& name : more_result.failed) failed.failed(name);
      stalled = more_result.timed_out;
    }
    for (const auto& name : failed.take()) failed_in_run.failed(name);
    if (stalled) {
      core::out::line("ClickHouse did not answer in time: the sync stops, and the tables not yet synced stay pending");
      break;
    }
  }
  co_return failed_in_run.take();
}

}  // namespace morvane::analytics
