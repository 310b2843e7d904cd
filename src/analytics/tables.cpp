#include "analytics/tables.hpp"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analytics/client.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"

namespace morvane::analytics {
namespace http = core::http;

namespace {

std::string_view column_type(std::string_view type) {
  if (type == "rate" || type == "amount" || type == "quantity") return "Float64";
  if (type == "number" || type == "logical") return "Int64";
  return "String";
}

// A field's name, or "unknown" when it has no text name.
std::string field_name(const core::Json& field) {
  if (field.is_object()) {
    if (auto found = field.find("name"); found != field.end() && found->is_string()) return *found;
  }
  return "unknown";
}

std::string field_type(const core::Json& field) {
  if (field.is_object()) {
    if (auto found = field.find("type"); found != field.end() && found->is_string()) return *found;
  }
  return "text";
}

bool names_field(const core::Json& fields, std::string_view name) {
  for (const auto& field : fields) {
    if (field.is_object()) {
      auto found = field.find("name");
      if (found != field.end() && found->is_string() && found->get_ref<const std::string&>() == name) return true;
    }
  }
  return false;
}

// One statement to the server at its address followed by `path`; a failed
// exchange becomes the client's text. An error answer's body comes cut by
// core::cut_peer_text.
core::Task<http::Response> post_statement(const Context& context, std::string path, std::string statement) {
  const Settings settings = read_settings(context.settings);
  auto exchange = core::outcome(http::request(
      authorised_request(settings, "POST", settings.base_url() + path, "text/plain", std::move(statement)),
      context.timing.analytics_request_timeout, kStatementAnswerCap.bytes));
  auto response = co_await std::move(exchange);
  if (!response) {
    const auto failure = response.error().only<http::HttpError>();
    if (failure.kind() == http::ErrorKind::payload_too_large) throw core::Error(answer_too_large(kStatementAnswerCap));
    fail_exchange(failure, failure.what());
  }
  if (!is_success(response->status)) response->body = core::cut_peer_text(response->body);
  co_return std::move(response).value();
}

struct TableColumn {
  std::string name;
  std::string definition;  // as the CREATE statement writes it
  bool configured;         // from a field of the definition, not a fixed column
};

// The columns of an analytics table, in the CREATE statement's order.
std::vector<TableColumn> analytics_table_columns(std::string_view name, const core::Json& definition) {
  const core::Json no_fields = core::Json::array();
  const core::Json* fields = &no_fields;
  if (definition.is_object()) {
    if (auto found = definition.find("fields"); found != definition.end() && found->is_array()) fields = &*found;
  }

  std::vector<TableColumn> columns;
  std::set<std::string, std::less<>> used;
  if (name.starts_with("raw_trn")) {
    columns.push_back({"line_id", "line_id Int64 NOT NULL", false});
    used.emplace("line_id");
  }
  // A definition that names an identifying column itself gets it as one of
  // its own (nullable) columns instead.
  for (const auto& [column, text] :
       {std::pair{"firm_id", "firm_id String NOT NULL"}, std::pair{"client_id", "client_id String NOT NULL"},
        std::pair{"guid", "guid String NOT NULL DEFAULT ''"}}) {
    if (names_field(*fields, column)) continue;
    columns.push_back({column, text, false});
    used.emplace(column);
  }
  columns.push_back({"sync_version", "sync_version DateTime64(3) NOT NULL", false});
  used.emplace("sync_version");

  for (const auto& field : *fields) {
    std::string column = field_name(field);
    if (!used.insert(column).second) continue;
    std::string text =
        fmt::format("{} Nullable({})", quote_clickhouse_identifier(column), column_type(field_type(field)));
    columns.push_back({std::move(column), std::move(text), true});
  }
  return columns;
}

// The names of the table's columns on the server.
core::Task<std::set<std::string, std::less<>>> server_columns(const Context& context, std::string name) {
  auto query = post_statement(
      context, "",
      fmt::format("SELECT name FROM system.columns WHERE database = {} AND table = {} FORMAT JSONEachRow",
                  quote_clickhouse_string(kDatabase), quote_clickhouse_string(name)));
  const http::Response answer = co_await std::move(query);
  const std::string& text = answer.body;
  if (!is_success(answer.status)) throw core::Error(fmt::format("Failed to read ClickHouse table columns: {}", text));
  std::set<std::string, std::less<>> names;
  for (const auto& row : parse_json_lines(text)) {
    if (auto found = row.find("name"); row.is_object() && found != row.end() && found->is_string()) {
      names.insert(found->get<std::string>());
    }
  }
  co_return names;
}

// Adds to the existing table the fields it has no column for. Columns are
// never dropped, so a field that leaves the definition keeps its column.
core::Task<void> add_missing_columns(const Context& context, std::string name, core::Json definition) {
  auto present = server_columns(context, name);
  const auto columns = co_await std::move(present);
  std::vector<std::string> additions;
  for (const auto& column : analytics_table_columns(name, definition)) {
    if (column.configured && !columns.contains(column.name)) {
      additions.push_back("ADD COLUMN IF NOT EXISTS " + column.definition);
    }
  }
  if (additions.empty()) co_return;
  auto alteration = post_statement(
      context, "/",
      fmt::format("ALTER TABLE {}.{} {}", kDatabase, quote_clickhouse_identifier(name), fmt::join(additions, ", ")));
  const http::Response altered = co_await std::move(alteration);
  if (!is_success(altered.status)) {
    throw core::Error(fmt::format("Failed to add ClickHouse table columns: {}", altered.body));
  }
}

}  // namespace

std::string build_clickhouse_create_table(std::string_view name, const core::Json& definition) {
  std::vector<std::string> columns;
  for (auto& column : analytics_table_columns(name, definition)) columns.push_back(std::move(column.definition));
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {}.{} (\n  {}\n) ENGINE = ReplacingMergeTree(sync_version)\nORDER BY {}\n"
      "SETTINGS allow_nullable_key = 1",
      kDatabase, quote_clickhouse_identifier(name), fmt::join(columns, ",\n  "),
      name.starts_with("raw_trn") ? "(firm_id, client_id, guid, line_id)" : "(firm_id, client_id, guid)");
}

core::Task<void> ensure_clickhouse_table(const Context& context, std::string name, core::Json definition) {
  auto existence = post_statement(context, "",
                                  fmt::format("SELECT 1 FROM system.tables WHERE database = {} AND name = {}",
                                              quote_clickhouse_string(kDatabase), quote_clickhouse_string(name)));
  const http::Response probe = co_await std::move(existence);
  // An error answer (wrong password, server trouble) says nothing about the
  // table; taking its message for "present" would skip the creation.
  const std::string& probe_text = probe.body;
  if (!is_success(probe.status)) throw core::Error(fmt::format("Failed to check ClickHouse table: {}", probe_text));
  if (!core::trim_unicode(probe_text).empty()) {
    co_await add_missing_columns(context, std::move(name), std::move(definition));
    co_return;
  }

  auto creation = post_statement(context, "/", build_clickhouse_create_table(name, definition));
  const http::Response created = co_await std::move(creation);
  if (!is_success(created.status)) {
    throw core::Error(fmt::format("Failed to create ClickHouse table: {}", created.body));
  }
}

}  // namespace morvane::analytics
