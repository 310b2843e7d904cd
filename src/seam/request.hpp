#pragma once
// Request records: a command argument that holds a record of texts and
// flags, read from a JSON object (fields by key) or a JSON array (fields by
// position). The module that owns a record specialises RequestShape for it.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace morvane::seam {

// A text that must be given, a text that may be absent or null, or a flag:
// a boolean that is false when absent or null (and, in array form, when the
// array ends before it).
enum class FieldKind { text, optional_text, flag };

// One field of a request record: its key and where it goes.
template <class R>
struct RequestField {
  std::string_view name;
  std::variant<std::string R::*, std::optional<std::string> R::*, bool R::*> member;

  // The alternatives in FieldKind's order.
  FieldKind kind() const { return static_cast<FieldKind>(member.index()); }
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
  FieldKind kind = FieldKind::text;
};

// The field values in field order: a text, a boolean, or null for an
// optional field not given. Throws core::Error with the reader's text alone,
// without key or command.
std::vector<core::Json> read_request_fields(const core::Json& value, std::string_view record,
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
    rules[i] = {fields[i].name, fields[i].kind()};
  }
  auto values = detail::read_request_fields(value, RequestShape<R>::name, rules);
  R record{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    core::Json& given = values[i];
    std::visit(
        [&](auto member) {
          using Member = std::remove_reference_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<Member, bool>) {
            record.*member = given.is_boolean() && given.get<bool>();
          } else if (given.is_string()) {
            record.*member = std::move(given.get_ref<std::string&>());
          }
        },
        fields[i].member);
  }
  return record;
}

}  // namespace morvane::seam
