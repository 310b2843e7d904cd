#include "analytics/upload.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "analytics/client.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace morvane::analytics {
namespace http = core::http;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::array<std::size_t, 5> kBatchSizes = {5000, 500, 50, 10, 1};

bool answers_too_large(unsigned status, std::string_view body) {
  return status == 413 || body.find("413") != std::string_view::npos ||
         body.find("Request Entity Too Large") != std::string_view::npos;
}

// Moves one step down the ladder; at its end the upload fails.
void reduce_batch_size(std::size_t& step, std::string_view table) {
  if (step + 1 == kBatchSizes.size()) {
    throw core::Error("ClickHouse error: Request too large even with smallest batch size");
  }
  ++step;
  core::out::print("Request too large for table {}. Reducing batch size to {}", table, kBatchSizes[step]);
}

// A batch ready to send: how many of the drawn rows it holds, and its body,
// stamped with the version of this attempt.
struct Batch {
  std::size_t rows = 0;
  std::string body;
};

// Draws rows until `drawn` holds `wanted` (fewer when the rows run out), then
// writes the body of the first `wanted` of them with a new version.
core::Task<Batch> prepare_batch(const Context& context, RowSource& next_rows, std::vector<core::Json>& drawn,
                                std::size_t wanted, std::string_view client_id, std::string_view firm_id) {
  if (drawn.size() < wanted) {
    auto draw = next_rows(wanted - drawn.size());
    auto more = co_await std::move(draw);
    std::move(more.begin(), more.end(), std::back_inserter(drawn));
  }
  const std::span<const core::Json> rows(drawn.data(), std::min(wanted, drawn.size()));
  // A batch sent again after a reduction is a new attempt with a new version.
  const std::string version = core::format_utc_millis(context.clock());
  co_return Batch{rows.size(), write_upload_lines(rows, version, client_id, firm_id)};
}

// The keys stamped on each object row, in ascending order (the order objects
// are written in), each with its written name.
enum class Stamped : std::size_t { client_id, firm_id, guid, sync_version };
constexpr std::array<std::string_view, 4> kStampedKeys = {"client_id", "firm_id", "guid", "sync_version"};
constexpr std::array<std::string_view, 4> kStampedNames = {
    "\"client_id\":", "\"firm_id\":", "\"guid\":", "\"sync_version\":"};

// The order of a stamped key against a row's key, as std::map orders them;
// most keys differ from it in their first byte.
int order_of(std::string_view stamped, std::string_view key) {
  if (!key.empty() && stamped[0] != key[0]) {
    return static_cast<unsigned char>(stamped[0]) < static_cast<unsigned char>(key[0]) ? -1 : 1;
  }
  return stamped.compare(key);
}

// The stamped values of one batch, written as JSON once for all its rows.
struct StampedValues {
  std::string version;
  std::string client_id;
  std::string firm_id;
  boost::uuids::random_generator generate;
};

void append_stamped(std::string& out, Stamped which, const core::Json* present, StampedValues& values) {
  out.append(kStampedNames[static_cast<std::size_t>(which)]);
  switch (which) {
    case Stamped::client_id:
      if (present != nullptr) {
        core::append_json(out, *present);
      } else {
        out.append(values.client_id);
      }
      return;
    case Stamped::firm_id:
      out.append(values.firm_id);
      return;
    case Stamped::guid:
      if (present != nullptr && !present->is_null()) {
        core::append_json(out, *present);
      } else {
        char guid[36];
        boost::uuids::to_chars(values.generate(), guid);
        core::append_json_string(out, std::string_view(guid, sizeof guid));
      }
      return;
    case Stamped::sync_version:
      out.append(values.version);
      return;
  }
}

// One upload row as append_json writes an object: its members and the
// stamped keys, merged in ascending key order.
void append_upload_row(std::string& out, const core::Json& row, StampedValues& values) {
  if (!row.is_object()) {
    core::append_json(out, row);
    return;
  }
  out.push_back('{');
  bool first = true;
  const auto separate = [&] {
    if (!first) out.push_back(',');
    first = false;
  };
  std::size_t next = 0;  // the first stamped key not yet written
  for (const auto& [key, value] : row.get_ref<const core::Json::object_t&>()) {
    int order = 1;  // of the next stamped key against this one
    for (; next < kStampedKeys.size() && (order = order_of(kStampedKeys[next], key)) < 0; ++next) {
      separate();
      append_stamped(out, static_cast<Stamped>(next), nullptr, values);
    }
    separate();
    if (next < kStampedKeys.size() && order == 0) {
      append_stamped(out, static_cast<Stamped>(next++), &value, values);
    } else {
      core::append_json_string(out, key);
      out.push_back(':');
      core::append_json(out, value);
    }
  }
  for (; next < kStampedKeys.size(); ++next) {
    separate();
    append_stamped(out, static_cast<Stamped>(next), nullptr, values);
  }
  out.push_back('}');
}

// Moves the next `count` rows (fewer at the end) out of the list.
core::Task<std::vector<core::Json>> take_rows(std::vector<core::Json>& rows, std::size_t& next, std::size_t count) {
  const std::size_t end = std::min(rows.size(), next + count);
  std::vector<core::Json> batch(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(next)),
                                std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
  next = end;
  co_return batch;
}

}  // namespace

core::Task<store::TableResult> upload_batches(const Context& context, std::string table, std::size_t total,
                                              RowSource next_rows, std::string client_id, std::string firm_id) {
  store::TableResult result{table, true, 0, std::nullopt};
  if (total == 0) co_return result;
  core::out::print("Starting batch upload for {} rows to ClickHouse table {}", total, table);
  core::out::print("Using initial batch size of {} records", kBatchSizes[0]);

  const std::string statement = percent_encode(
      fmt::format("INSERT INTO {}.{} FORMAT JSONEachRow", kDatabase, quote_clickhouse_identifier(table)));
  std::size_t step = 0;
  std::size_t remaining = total;
  // Rows drawn and not yet accepted by the server: after a reduction the
  // same rows go again, in smaller batches.
  std::vector<core::Json> drawn;
  // The next batch, when it was made ready during the pause.
  std::optional<Batch> ready;
  while (remaining > 0) {
    const std::size_t size = kBatchSizes[step];
    if (!ready) {
      auto prepare = prepare_batch(context, next_rows, drawn, std::min(size, remaining), client_id, firm_id);
      ready = co_await std::move(prepare);
    }
    Batch batch = std::move(*ready);
    ready.reset();
    // Fewer rows than announced: upload what there is.
    if (batch.rows < std::min(size, remaining)) remaining = batch.rows;
    if (remaining == 0) break;
    core::out::print("Processing batch with {} records for table {} (batch size: {})", batch.rows, table, size);

    const Settings settings = read_settings(context.settings);
    auto exchange =
        core::outcome(http::request(authorised_request(settings, "POST", settings.base_url() + "/?query=" + statement,
                                                       "application/json", std::move(batch.body)),
                                    context.timing.analytics_request_timeout, kStatementAnswerCap.bytes));
    auto response = co_await std::move(exchange);

    unsigned status = 0;
    // The answer's text, for an error status.
    std::string text;
    if (response) {
      status = response->status;
    } else {
      const auto failure = response.error().only<http::HttpError>();
      // The client never refuses a request for its size; an answer over the
      // cap still tells its status, and its body is left unread.
      if (failure.kind() == http::ErrorKind::payload_too_large) {
        status = failure.status().value_or(0);
        text = answer_too_large(kStatementAnswerCap);
      } else {
        // The client reads the body with the head: this answer came but its
        // body broke off.
        if (failure.kind() == http::ErrorKind::body) throw core::Error(failure.what());
        core::out::print("Failed to send batch for table {}: {}", table, failure.what());
        fail_exchange(failure, fmt::format("Request error: {}", failure.what()));
      }
    }

    if (is_success(status)) {
      core::out::print("Successfully uploaded {} records for table {}", batch.rows, table);
      result.count += batch.rows;
      remaining -= batch.rows;
      drawn.erase(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(batch.rows));
      if (remaining > 0) {
        // The pause bounds the request rate; the next batch is read and
        // written meanwhile.
        auto pause = core::sleep_for(context.timing.analytics_batch_pause);
        auto prepare = prepare_batch(context, next_rows, drawn, std::min(size, remaining), client_id, firm_id);
        auto both = std::move(pause) && std::move(prepare);
        ready = co_await std::move(both);
      }
      continue;
    }

    if (response) text = core::cut_peer_text(response->body);
    core::out::print("Error uploading batch for table {}: Status {}, {}", table, http::status_line(status), text);
    if (!answers_too_large(status, text)) throw core::Error(fmt::format("ClickHouse error: {}", text));
    reduce_batch_size(step, table);
  }
  co_return result;
}

core::Task<store::TableResult> upload_batches(const Context& context, std::string table, std::vector<core::Json> rows,
                                              std::string client_id, std::string firm_id) {
  const std::size_t total = rows.size();
  std::size_t next = 0;
  RowSource source = [&rows, &next](std::size_t count) { return take_rows(rows, next, count); };
  co_return co_await upload_batches(context, std::move(table), total, std::move(source), std::move(client_id),
                                    std::move(firm_id));
}

std::string write_upload_lines(std::span<const core::Json> rows, std::string_view version, std::string_view client_id,
                               std::string_view firm_id) {
  StampedValues values;
  core::append_json_string(values.version, version);
  core::append_json_string(values.client_id, client_id);
  core::append_json_string(values.firm_id, firm_id);
  std::string body;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) body.push_back('\n');
    const std::size_t mark = body.size();
    try {
      append_upload_row(body, rows[i], values);
    } catch (const std::invalid_argument&) {
      // Binary values have no JSON form: the row becomes {}, without its
      // partial text.
      body.resize(mark);
      body.append("{}");
    }
    // One buffer for the batch, sized by its first line (rows of a table are
    // alike), with room for longer ones.
    if (i == 0) body.reserve((body.size() + 1) * rows.size() / 8 * 9);
  }
  return body;
}

}  // namespace morvane::analytics
