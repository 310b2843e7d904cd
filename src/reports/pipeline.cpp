/*
 * Carries one extraction from a request text to a stored row, with run_extraction driving the
 * steps. Two values link them: the ReportKeys that the parse returns, and the ReportRow whose data
 * text is built from those keys, saved locally, copied to the analytics server and at last moved
 * into the answer. A failure up to the local save ends the run, while a failed copy is printed and
 * leaves the table marked pending. The parse and the SQLite writes go through the runtime's
 * blocking pool. The database lock is taken only once the data object exists and is then kept
 * through the copy, which uses the same pool.
 */
#include "reports/pipeline.hpp"

#include <limits>
#include <utility>

#include <fmt/args.h>
#include <fmt/format.h>

#include "analytics/client.hpp"
#include "analytics/commands.hpp"
#include "analytics/tables.hpp"
#include "analytics/upload.hpp"
#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/settings.hpp"
#include "core/time.hpp"
#include "reports/answer_lines.hpp"
#include "store/sync_status.hpp"
#include "tally/transport.hpp"

namespace morvane::reports {
namespace {

// Serves both as the length of the sample and as the bound above which an answer counts as long.
constexpr std::size_t kSampleBytes = 200;

// Tally writes one tag to a line, and no real line comes near this; a longer
// one is refused rather than cut, as a cut line would lose its closing tag or
// the end of its figure and be read as something else.
constexpr const char* kLineMaxSetting = "MORVANE_REPORT_LINE_MAX_BYTES";
constexpr std::size_t kDefaultLineMaxBytes = 1'000'000;

// Read anew for each parse; without a value in the settings the default of one million bytes
// holds.
std::size_t line_max_bytes(const core::Settings& settings) {
  return core::whole_number_setting(settings, kLineMaxSetting, "bytes", std::numeric_limits<std::size_t>::max())
      .value_or(kDefaultLineMaxBytes);
}

// The report's parse, of an answer whose every line is within the cap.
ReportKeys parse_answer(const Report& report, std::string_view answer, const core::Settings& settings) {
  const std::size_t limit = line_max_bytes(settings);
  // Zero means that no line is over the limit, so any other result is the number of the line to
  // name in the error.
  if (const std::size_t line = first_long_line(answer, limit); line != 0) {
    throw core::Error(
        fmt::format("Line {} of Tally's answer is longer than {} bytes, the most a report line may have ({})", line,
                    limit, kLineMaxSetting));
  }
  // Reached only when the length check has passed, which is what lets a report's parser rely on
  // the cap.
  return report.parse(answer);
}

// The pattern is data of the report, so it is checked only at run time, and a malformed one throws
// into the catch below. A pattern without "{}" may be passed too, since fmt ignores arguments that
// are not used.
void print_if(std::string_view format, std::string_view error = {}) {
  if (format.empty()) return;
  try {
    core::out::line(fmt::format(fmt::runtime(format), error));
  } catch (...) {
    // A printed line never takes the extraction down.
  }
}

void print_counts(std::string_view format, const std::vector<std::size_t>& counts) {
  if (format.empty()) return;
  try {
    // The number of counts differs between reports, so the arguments are gathered at run time.
    // With counts 3 and 5, the pattern "{} groups, {} ledgers" prints "3 groups, 5 ledgers".
    fmt::dynamic_format_arg_store<fmt::format_context> arguments;
    for (const auto count : counts) arguments.push_back(count);
    core::out::line(fmt::vformat(format, arguments));
  } catch (...) {
    // As above.
  }
}

void print_answer(const Report& report, std::string_view answer) {
  if (report.lines.answer == AnswerLines::none) return;
  core::out::print("Received {} response from Tally", report.label);
  core::out::print("XML Response length: {}", answer.size());
  // An answer of 201 bytes is cut to a sample in both printing styles; one of exactly 200 bytes is
  // printed whole, and only under length_and_sample.
  if (answer.size() > kSampleBytes) {
    core::out::print("XML Sample: {}...", leading_sample(answer, kSampleBytes));
  } else if (report.lines.answer == AnswerLines::length_and_sample) {
    core::out::print("XML: {}", answer);
  }
}

// The data is given only by failures that come after the data object was built, so that the caller
// still receives the extracted figures when they could not be stored. It must already be JSON
// text, as it is wrapped and not escaped.
ReportResponse failed(std::string message, std::optional<std::string> data, std::string error) {
  std::optional<core::JsonText> written;
  if (data) written.emplace(std::move(*data));
  return {false, std::move(message), std::move(written), std::move(error)};
}

// The data object: the report's keys with the row's own, written once.
std::string data_object(const store::ReportTable& table, const store::ReportRow& row, ReportKeys keys) {
  // Values are escaped here because the map holds finished JSON pieces. A key that the report has
  // already written is replaced, so the row's own fields win over the report's.
  const auto add = [&](std::string_view key, std::string_view value) {
    std::string text;
    core::append_json_string(text, value);
    keys.written.insert_or_assign(std::string(key), std::move(text));
  };
  add("client_id", row.client_id);
  add("firm_id", row.firm_id);
  add("company_name", row.company_name);
  add("extraction_timestamp", row.extraction_timestamp);
  // Values are matched to columns by position, so an extraction has to bring one for each extra
  // column of its table.
  for (std::size_t i = 0; i < table.extra_columns.size(); ++i) add(table.extra_columns[i], row.extra_values[i]);

  // Reserves the whole text at once, which matters for large reports: 2 for the braces, and for
  // each entry 4 for two quotes, a colon and a comma. The key income with the value [] counts 6 +
  // 2 + 4 = 12.
  std::size_t size = 2;
  for (const auto& [key, value] : keys.written) size += key.size() + value.size() + 4;
  std::string text;
  text.reserve(size);
  core::ObjectWriter object(text);
  for (auto& [key, value] : keys.written) {
    object.written(key, value);
    std::string().swap(value);  // each piece goes as soon as it is copied
  }
  object.close();
  return text;
}

// Marks the report table "pending", so that the next sync copies the row.
core::Task<void> mark_pending(const seam::Services& services, const store::ReportTable& table, store::SqlitePool& pool,
                              const store::ReportRow& row) {
  // The lambda borrows the pool, the table and the row; that holds because the work is awaited
  // before this coroutine ends. A failure is turned into a warning, so callers need not handle
  // one.
  auto mark = core::outcome(services.runtime.blocking([&] {
    store::update_sync_status(pool, table.name, row.client_id, row.firm_id, store::kStatusPending, std::nullopt,
                              std::nullopt, services.clock());
  }));
  if (const auto marked = co_await std::move(mark); !marked) {
    core::out::print("Warning: Failed to update sync status: {}", marked.error().text());
  } else {
    core::out::print("Sync status set to pending for {}", table.name);
  }
}

// Copies the row to the analytics server. When the server does not answer,
// or the copy fails, the table is marked "pending" for the next sync. Every
// outcome is a printed line only.
core::Task<void> copy_to_analytics(const seam::Services& services, const Report& report, store::SqlitePool& pool,
                                   const store::ReportRow& row) {
  // The caller holds the database lock meanwhile, since marking the table pending writes through
  // the same local pool. A successful upload writes no status here.
  const auto& table = report.table;
  core::out::line(fmt::format(fmt::runtime(report.lines.sync), report.label));
  const analytics::Context context = analytics::analytics_context(services);
  auto available = analytics::clickhouse_is_available(context);
  if (!co_await std::move(available)) {
    core::out::line("ClickHouse is offline, skipping sync");
    auto mark = mark_pending(services, table, pool, row);
    co_await std::move(mark);
    co_return;
  }
  core::out::line("ClickHouse is online, proceeding with sync");
  // The table has to exist before the upload, so a failure here skips the upload and leaves the
  // row to the next sync.
  auto ensure =
      core::outcome(analytics::ensure_clickhouse_table(context, std::string(table.name), analytics_definition(table)));
  if (const auto ensured = co_await std::move(ensure); !ensured) {
    core::out::print("Warning: Failed to ensure ClickHouse table exists: {}", ensured.error().text());
    auto mark = mark_pending(services, table, pool, row);
    co_await std::move(mark);
    co_return;
  }
  std::vector<core::Json> rows;
  rows.push_back(analytics_row(table, row));
  auto upload = core::outcome(
      analytics::upload_batches(context, std::string(table.name), std::move(rows), row.client_id, row.firm_id));
  if (const auto uploaded = co_await std::move(upload); uploaded) {
    core::out::print("ClickHouse upload successful: {} records", uploaded->count);
  } else {
    core::out::print("Warning: ClickHouse upload failed: {}", uploaded.error().text());
    auto mark = mark_pending(services, table, pool, row);
    co_await std::move(mark);
  }
}

}  // namespace

// Doubled braces are how fmt writes a literal one: "A{1}" becomes "A{{1}}", which prints as "A{1}"
// again.
std::string escape_braces(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '{' || c == '}') escaped.push_back(c);
    escaped.push_back(c);
  }
  return escaped;
}

core::Json analytics_row(const store::ReportTable& table, const store::ReportRow& row) {
  // The guid is made of the pair alone, so client c1 and firm f2 give "c1_f2" on each extraction,
  // whatever the report or the time.
  core::Json record{{"client_id", row.client_id},
                    {"firm_id", row.firm_id},
                    {"guid", row.client_id + "_" + row.firm_id},
                    {"extraction_timestamp", row.extraction_timestamp},
                    {"company_name", row.company_name},
                    {"data", row.data}};
  for (std::size_t i = 0; i < table.extra_columns.size(); ++i) {
    record[std::string(table.extra_columns[i])] = row.extra_values[i];
  }
  return record;
}

// Must name the same columns as analytics_row fills; a column added to one belongs in the other as
// well. Each is declared as text, the data object included.
core::Json analytics_definition(const store::ReportTable& table) {
  core::Json fields = core::Json::array();
  const auto field = [&](std::string_view name) { fields.push_back({{"name", name}, {"type", "text"}}); };
  for (const auto name : {"client_id", "firm_id", "guid", "extraction_timestamp", "company_name"}) field(name);
  for (const auto name : table.extra_columns) field(name);
  field("data");
  return {{"fields", std::move(fields)}};
}

core::Task<ReportResponse> run_extraction(const seam::Services& services, const Report& report, Extraction extraction) {
  const auto& lines = report.lines;
  const auto& table = report.table;
  if (lines.progress) {
    core::out::line(fmt::format(fmt::runtime(lines.start), report.label, extraction.client_id, extraction.firm_id));
    print_if(lines.company, extraction.company_name.empty() ? lines.no_company : extraction.company_name);
    for (const auto& line : extraction.opening_lines) core::out::line(line);
  }

  // One address serves both the probe and the request, so the two cannot reach different servers.
  const tally::TallyAddress address = tally::fixed_tally_address(services.settings);
  auto probe = tally::check_tally_status(address, services.timing);
  if (const tally::TallyStatus status = co_await std::move(probe); !status.success) {
    co_return failed("Tally is not running or not responding. Please start Tally and try again.", std::nullopt,
                     "Tally is not running");
  }

  if (lines.request) core::out::print("Sending {} request to Tally", report.label);
  // Only the request text is moved out of the extraction; its identifiers, company name and extra
  // values are still needed for the row.
  auto send = core::outcome(tally::send_tally_report_request(std::move(extraction.request), address.server,
                                                             address.port, services.settings, services.timing));
  auto answer = co_await std::move(send);
  if (!answer) {
    const std::string& error = answer.error().text();
    if (lines.fetch_error) core::out::print("Error fetching {} from Tally: {}", report.label, error);
    co_return failed(fmt::format("Failed to fetch {} from Tally: {}", report.label, error), std::nullopt, error);
  }
  print_answer(report, *answer);

  // The parse reads the answer by reference on the blocking pool, so the answer may be released
  // only after the await below. The line check runs inside the same step, and an overlong line is
  // therefore answered as a processing failure.
  auto parse =
      core::outcome(services.runtime.blocking([&] { return parse_answer(report, *answer, services.settings); }));
  auto keys = co_await std::move(parse);
  // Past the parse the answer is not needed: its memory goes back before the
  // data object is written.
  std::string().swap(*answer);
  if (!keys) {
    const std::string& error = keys.error().text();
    if (lines.parse_error) core::out::print("Error processing {} XML: {}", report.label, error);
    co_return failed(fmt::format("Failed to process {}: {}", report.label, error), std::nullopt, error);
  }

  // The data starts out empty because data_object first needs the row's other fields, the
  // timestamp among them, to write them into it.
  store::ReportRow row{extraction.client_id,    extraction.firm_id,      core::format_timestamp(services.clock()),
                       extraction.company_name, extraction.extra_values, {}};
  // Has to come before the next statement, which moves the keys away together with their counts.
  print_counts(report.processed_line, keys->items);
  row.data = data_object(table, row, std::move(keys).value());

  auto get_pool = core::outcome(services.store.get_db_pool());
  const auto pool = co_await std::move(get_pool);
  if (!pool) {
    const std::string& error = pool.error().text();
    co_return failed(fmt::format("Failed to connect to database: {}", error), std::move(row.data), error);
  }

  // Held until the coroutine ends, so it covers the save and the analytics copy, and the reference
  // to its pool stays valid for both.
  auto lock = co_await pool->lock();
  store::SqlitePool& local = lock.pool();
  // The table and the row in one trip to the blocking pool.
  bool created = false;
  // Both calls share one outcome, so the flag tells which of them failed: still false means the
  // table could not be created, which throws; true means the row could not be saved, which is
  // answered with the data.
  auto save = core::outcome(services.runtime.blocking([&] {
    store::create_report_table(local, table);
    created = true;
    store::save_report_row(local, table, row);
  }));
  if (const auto saved = co_await std::move(save); !saved) {
    if (!created) throw core::Error(fmt::format("Failed to create {} table: {}", table.name, saved.error().text()));
    const auto error = saved.error().only<store::ReportSaveError>();
    // In the remove stage the old row could not be deleted, so the "deleted" line is left out. A
    // later failure comes after the deletion, and that line is then printed before the save error.
    if (error.stage() == store::ReportSaveError::Stage::remove) {
      print_if(lines.delete_error, error.what());
      co_return failed(fmt::format("Failed to delete existing record: {}", error.what()), std::move(row.data),
                       error.what());
    }
    print_if(lines.deleted);
    print_if(lines.save_error, error.what());
    co_return failed(fmt::format(fmt::runtime(report.save_message), error.what()), std::move(row.data), error.what());
  }
  print_if(lines.deleted);
  print_if(lines.saved);

  // The result of the copy does not change the answer: a row saved locally counts as success. The
  // copy reads row.data, so the text is moved into the answer only afterwards.
  auto copy = copy_to_analytics(services, report, local, row);
  co_await std::move(copy);
  co_return ReportResponse{true, fmt::format(fmt::runtime(report.success_message), report.label),
                           core::JsonText(std::move(row.data)), std::nullopt};
}

}  // namespace morvane::reports
