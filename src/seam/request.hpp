#pragma once
// Request records: a command argument that holds a record of texts, read
// from a JSON object (fields by key) or a JSON array (fields by position).
// The module that owns a record specialises RequestShape for it.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace morvane::seam {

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

}  // namespace morvane::seam
