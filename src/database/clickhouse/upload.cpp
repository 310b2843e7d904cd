#include "database/clickhouse/upload.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/time.hpp"
#include "database/clickhouse/client.hpp"

namespace morvane::clickhouse {
namespace http = core::http;

namespace {

constexpr std::array<std::size_t, 5> kBatchSizes = {5000, 500, 50, 10, 1};

// Who found the batch too large: the HTTP client before any answer, or the
// server in its answer.
enum class Side { client, server };

bool mentions_too_large(std::string_view failure) {
  return failure.find("payload too large") != std::string_view::npos ||
         failure.find("body size limit exceeded") != std::string_view::npos;
}

bool answers_too_large(unsigned status, std::string_view body) {
  return status == 413 || body.find("413") != std::string_view::npos ||
         body.find("Request Entity Too Large") != std::string_view::npos;
}

// Moves one step down the ladder; at its end the upload fails.
void reduce_batch_size(std::size_t& step, std::string_view table, Side side) {
  if (step + 1 == kBatchSizes.size()) {
    throw core::Error(side == Side::client ? "Request error: Request too large even with smallest batch size"
                                           : "ClickHouse error: Request too large even with smallest batch size");
  }
  ++step;
  if (side == Side::client) {
    core::out::print("Request likely too large for table {}. Reducing batch size to {}", table, kBatchSizes[step]);
  } else {
    core::out::print("Request too large for table {}. Reducing batch size to {}", table, kBatchSizes[step]);
  }
}

}  // namespace

core::Task<database::TableResult> upload_batches(const Context& context, std::string table,
                                                 std::vector<core::Json> rows, std::string client_id,
                                                 std::string firm_id) {
  database::TableResult result{table, true, 0, std::nullopt};
  if (rows.empty()) co_return result;
  core::out::print("Starting batch upload for {} rows to ClickHouse table {}", rows.size(), table);
  core::out::print("Using initial batch size of {} records", kBatchSizes[0]);

  const std::string statement =
      percent_encode(fmt::format("INSERT INTO {}.{} FORMAT JSONEachRow", kDatabase, quote_clickhouse_identifier(table)));
  std::size_t step = 0;
  std::size_t start = 0;
  while (start < rows.size()) {
    const std::size_t size = kBatchSizes[step];
    const std::span<const core::Json> batch(rows.data() + start, std::min(size, rows.size() - start));
    core::out::print("Processing batch with {} records for table {} (batch size: {})", batch.size(), table, size);

    // A batch sent again after a reduction is a new attempt with a new version.
    const std::string version = core::format_utc_millis(context.clock());
    std::string body = serialize_json_lines(add_upload_fields(batch, version, client_id, firm_id));
    const Settings settings = read_settings(context.settings);
    auto exchange = core::outcome(http::request(authorised_request(settings, "POST",
                                                                   settings.base_url() + "/?query=" + statement,
                                                                   "application/json", std::move(body)),
                                                context.timing.analytics_request_timeout));
    auto response = co_await std::move(exchange);

    if (!response) {
      const auto failure = response.error().only<http::HttpError>();
      // The client reads the body with the head: this answer came but its
      // body broke off.
      if (failure.kind() == http::ErrorKind::body) throw core::Error(failure.what());
      core::out::print("Failed to send batch for table {}: {}", table, failure.what());
      if (!mentions_too_large(failure.what())) throw core::Error(fmt::format("Request error: {}", failure.what()));
      reduce_batch_size(step, table, Side::client);
      continue;
    }

    if (is_success(response->status)) {
      core::out::print("Successfully uploaded {} records for table {}", batch.size(), table);
      result.count += batch.size();
      start += batch.size();
      if (start < rows.size()) co_await core::sleep_for(context.timing.analytics_batch_pause);
      continue;
    }

    const std::string& text = response->body;
    core::out::print("Error uploading batch for table {}: Status {}, {}", table, http::status_line(response->status),
                     text);
    if (!answers_too_large(response->status, text)) throw core::Error(fmt::format("ClickHouse error: {}", text));
    reduce_batch_size(step, table, Side::server);
  }
  co_return result;
}

std::vector<core::Json> add_upload_fields(std::span<const core::Json> rows, std::string_view version,
                                          std::string_view client_id, std::string_view firm_id) {
  boost::uuids::random_generator generate;
  std::vector<core::Json> upload;
  upload.reserve(rows.size());
  for (const auto& row : rows) {
    core::Json& copy = upload.emplace_back(row);
    if (!copy.is_object()) continue;
    copy["sync_version"] = std::string(version);
    copy["firm_id"] = std::string(firm_id);
    if (!copy.contains("client_id")) copy["client_id"] = std::string(client_id);
    if (auto guid = copy.find("guid"); guid == copy.end() || guid->is_null()) {
      copy["guid"] = boost::uuids::to_string(generate());
    }
  }
  return upload;
}

std::string serialize_json_lines(std::span<const core::Json> rows) {
  std::string body;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) body.push_back('\n');
    const std::size_t mark = body.size();
    try {
      core::append_json(body, rows[i]);
    } catch (const std::invalid_argument&) {
      // Binary values have no JSON form; drop the partial text of this row.
      body.resize(mark);
      body.append("{}");
    }
  }
  return body;
}

}  // namespace morvane::clickhouse
