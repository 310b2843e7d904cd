#include "tally/import_table.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>
#include <optional>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"
#include "database/sqlite/store.hpp"
#include "database/sqlite/sync_metadata.hpp"
#include "tally/cleaning.hpp"
#include "tally/export_rows.hpp"
#include "tally/request.hpp"
#include "tally/transport.hpp"

namespace morvane::tally {

namespace {

constexpr std::size_t kAnswerExcerpt = 200;
constexpr std::size_t kBatchRecords = 5000;

std::optional<std::int64_t> alter_id_of(const core::Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto found = row.find("alter_id");
  if (found == row.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

// The start of an answer, cut on a character boundary, for an error text.
std::string excerpt(const std::string& answer) {
  std::string text = core::trim_unicode(answer);
  if (text.size() <= kAnswerExcerpt) return text;
  std::size_t cut = kAnswerExcerpt;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace

core::Task<TableImport> import_table(std::string table_name, core::Json table_config, std::string client_id,
                                     std::string firm_id, Settings settings, database::SqlitePool& pool,
                                     const core::Timing& timing, const core::Clock& clock,
                                     core::Runtime& runtime) {
  core::out::print("Processing table {} with AlterID-based filtering", table_name);
  auto read_last = core::outcome(
      runtime.blocking([&] { return database::get_last_alter_id(pool, table_name, client_id, firm_id); }));
  const auto last = co_await std::move(read_last);
  if (!last) throw core::Error(fmt::format("Failed to get last alter_id: {}", last.error().text()));
  const std::int64_t last_alter_id = *last;
  core::out::print("Last alter_id for table {}: {}", table_name, last_alter_id);

  std::string request = add_alter_id_filter(table_config, settings, last_alter_id);
  auto exchange =
      core::outcome(send_tally_request(std::move(request), settings_server(settings), settings_port(settings), timing));
  auto sent = co_await std::move(exchange);
  if (!sent) throw core::Error(fmt::format("Tally query error: {}", sent.error().only<core::Error>().what()));

  // Large answers: one pass over hundreds of megabytes, off the I/O threads,
  // keeping one copy at a time.
  auto clean = runtime.blocking([&] {
    std::string answer = std::move(sent).value();
    return clean_tally_response(answer);
  });
  const std::string cleaned = co_await std::move(clean);
  // Without a record marker the answer is no export at all (an error text of
  // Tally's, an unknown report): storing it would replace the real rows.
  if (cleaned.find("\r\n") == std::string::npos && !core::trim_unicode(cleaned).empty()) {
    throw core::Error(fmt::format("Tally query error: {}", excerpt(cleaned)));
  }

  const core::Json no_fields;
  const core::Json& fields = table_config.is_object() ? table_config.value("fields", no_fields) : no_fields;
  const auto names = collect_field_names(fields);
  const auto types = collect_field_types(fields);
  std::string header;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) header += '\t';
    header += names[i];
  }

  // Every non-empty line of the cleaned answer is one record.
  std::vector<std::string_view> records;
  for (std::string_view rest = cleaned;;) {
    const auto end = rest.find("\r\n");
    if (const auto line = rest.substr(0, end); !line.empty()) records.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  core::out::print("Received {} records for table {}", records.size(), table_name);
  if (records.empty()) {
    core::out::print("No new data for table {}", table_name);
    co_return TableImport{{table_name, true, 0, std::nullopt}, last_alter_id};
  }

  // Records are converted and stored a batch at a time, so a large table never
  // has all of its rows in memory at once.
  std::int64_t new_alter_id = last_alter_id;
  auto store = core::outcome(runtime.blocking([&] {
    database::TableRowsWriter writer(pool, table_name, client_id, firm_id);
    for (std::size_t first = 0; first < records.size(); first += kBatchRecords) {
      std::string text = header;
      for (std::size_t i = first; i < std::min(records.size(), first + kBatchRecords); ++i) {
        text.append("\r\n").append(records[i]);
      }
      auto rows = parse_export_rows(text, table_name, types, client_id);
      for (const auto& row : rows) {
        if (auto id = alter_id_of(row); id && *id > new_alter_id) new_alter_id = *id;
      }
      writer.add(std::move(rows));
    }
    // The new starting point is stored with the rows, or not at all.
    return writer.finish(clock(), new_alter_id > last_alter_id ? std::optional(new_alter_id) : std::nullopt);
  }));
  const auto result = co_await std::move(store);
  if (!result) throw core::Error(fmt::format("SQLite storage error: {}", result.error().text()));
  core::out::print("Inserted {} records for table {}", result->count, table_name);
  co_return TableImport{{table_name, true, result->count, std::nullopt}, last_alter_id};
}

}  // namespace morvane::tally
