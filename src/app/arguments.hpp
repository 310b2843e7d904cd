#pragma once
// Reading a command call's named arguments and request records. Every
// failure is a core::Error whose text the call is rejected with, worded as
// the page has always received it ("invalid args `{key}` for command
// `{command}`: {cause}").

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "database/clickhouse/query.hpp"
#include "tally/import_command.hpp"

namespace morvane::app {

// A raw byte payload, which the command bridge can carry instead of JSON.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// A call's argument payload: normally a JSON object keyed by argument name.
using CommandArgs = std::variant<core::Json, BytesPayload>;

// One field of a request record: its key and where it goes. Every field is a
// text, required or optional.
template <class R>
struct RequestField {
  std::string_view name;
  std::variant<std::string R::*, std::optional<std::string> R::*> member;
};

// A request record's name and fields in field order; specialised per record.
template <class R>
struct RequestShape;

template <>
struct RequestShape<tally::ImportRequest> {
  static constexpr std::string_view name = "ImportRequest";
  static constexpr std::array<RequestField<tally::ImportRequest>, 3> fields{{
      {"client_id", &tally::ImportRequest::client_id},
      {"company_name", &tally::ImportRequest::company_name},
      {"firm_id", &tally::ImportRequest::firm_id},
  }};
};

template <>
struct RequestShape<clickhouse::QueryRequest> {
  static constexpr std::string_view name = "QueryRequest";
  static constexpr std::array<RequestField<clickhouse::QueryRequest>, 1> fields{{
      {"query", &clickhouse::QueryRequest::query},
  }};
};

template <class R>
concept RequestRecord = requires {
  { RequestShape<R>::name } -> std::convertible_to<std::string_view>;
  RequestShape<R>::fields.size();
};

namespace detail {

struct FieldRule {
  std::string_view name;
  bool optional = false;
};

// The field values in field order (none for an optional field not given).
// Throws core::Error with the reader's text alone, without key or command.
std::vector<std::optional<std::string>> read_request_fields(const core::Json& value, std::string_view record,
                                                            std::span<const FieldRule> fields);

}  // namespace detail

// Reads a request record from a JSON object (fields by key, other keys
// ignored) or a JSON array (fields by position). Throws core::Error with
// the reader's text, e.g. "missing field `client_id`".
template <RequestRecord R>
R read_request(const core::Json& value) {
  constexpr const auto& fields = RequestShape<R>::fields;
  std::array<detail::FieldRule, fields.size()> rules;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    rules[i] = {fields[i].name, std::holds_alternative<std::optional<std::string> R::*>(fields[i].member)};
  }
  auto values = detail::read_request_fields(value, RequestShape<R>::name, rules);
  R record{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (const auto* text = std::get_if<std::string R::*>(&fields[i].member)) {
      record.*(*text) = std::move(*values[i]);
    } else {
      record.*std::get<std::optional<std::string> R::*>(fields[i].member) = std::move(values[i]);
    }
  }
  return record;
}

// The named arguments of one call, read one at a time in the order of the
// body's parameters; the first that fails throws the whole argument error.
class Arguments {
 public:
  Arguments(std::string_view command, CommandArgs payload) : command_(command), payload_(std::move(payload)) {}

  // A JSON string; absent, null or any other type is an error.
  std::string text(std::string_view key) const;
  // A JSON string, or none when absent or null.
  std::optional<std::string> optional_text(std::string_view key) const;
  // Any value as sent, or none when absent or null.
  std::optional<core::Json> optional_json(std::string_view key) const;

  template <RequestRecord R>
  R request(std::string_view key) const {
    const core::Json& value = required(key);
    try {
      return read_request<R>(value);
    } catch (const core::Error& error) {
      throw argument_error(key, error.what());
    }
  }

 private:
  // The key's value, or null when absent. Throws for a bytes payload.
  const core::Json* find(std::string_view key) const;
  const core::Json& required(std::string_view key) const;
  core::Error argument_error(std::string_view key, std::string_view cause) const;

  std::string_view command_;
  CommandArgs payload_;
};

}  // namespace morvane::app
