#pragma once
// Result records: a command's answer written as an object of all its fields
// in field order, a none as null. A record lists its fields once, in its
// shape; its fields() writes through the shape, and the command manifest
// describes the record to the front-end from the same shape:
//
//   struct TallyStatus {
//     bool success = false;
//     std::string message;
//
//     static constexpr auto shape() {
//       return seam::result_shape("TallyStatus", seam::field("success", &TallyStatus::success),
//                                 seam::field("message", &TallyStatus::message));
//     }
//     core::RecordFields fields() const { return seam::result_fields(*this); }
//   };
//
// A field is a flag (bool), a text, a number, an optional text, or an
// optional JSON value (core::Json, or core::JsonText written as it stands).

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json.hpp"

namespace morvane::seam {

// One field of a result record: its key and its member.
template <class R, class T>
struct ResultField {
  std::string_view name;
  T R::*member;
};

// A result record's name (the front-end's name of its type) and its fields
// in field order.
template <class R, class... T>
struct ResultShape {
  std::string_view name;
  std::tuple<ResultField<R, T>...> fields;
};

template <class R, class T>
constexpr ResultField<R, T> field(std::string_view name, T R::*member) {
  return {name, member};
}

template <class R, class... T>
constexpr ResultShape<R, T...> result_shape(std::string_view name, ResultField<R, T>... fields) {
  return {name, {fields...}};
}

template <class R>
concept ResultRecord = requires {
  { R::shape().name } -> std::convertible_to<std::string_view>;
};

namespace detail {

template <class T>
inline constexpr bool kIsArithmetic = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <class T>
core::Field write_field(std::string_view name, const T& value) {
  if constexpr (std::is_same_v<T, std::optional<core::JsonText>>) {
    return {name, value};
  } else if constexpr (std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::optional<core::Json>>) {
    return {name, value ? core::Json(*value) : core::Json(nullptr)};
  } else {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, std::string> || kIsArithmetic<T>,
                  "a result field is a flag, a text, a number, an optional text or an optional JSON value");
    return {name, core::Json(value)};
  }
}

template <class T>
constexpr std::string_view field_kind() {
  if constexpr (std::is_same_v<T, bool>) {
    return "flag";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text";
  } else if constexpr (kIsArithmetic<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return "optional text";
  } else {
    static_assert(std::is_same_v<T, std::optional<core::Json>> || std::is_same_v<T, std::optional<core::JsonText>>,
                  "a result field is a flag, a text, a number, an optional text or an optional JSON value");
    return "optional value";
  }
}

}  // namespace detail

// The record's fields for the JSON writer. A JsonText is borrowed: the
// fields are read while the record lives.
template <ResultRecord R>
core::RecordFields result_fields(const R& record) {
  core::RecordFields fields;
  std::apply(
      [&](const auto&... field) { (fields.push_back(detail::write_field(field.name, record.*field.member)), ...); },
      R::shape().fields);
  return fields;
}

// The record as data: {kind: "record", record, fields: [{name, kind}]}.
template <ResultRecord R>
core::Json describe_result_record() {
  constexpr auto shape = R::shape();
  core::Json fields = core::Json::array();
  std::apply(
      [&]<class... T>(const ResultField<R, T>&... field) {
        (fields.push_back({{"name", field.name}, {"kind", detail::field_kind<T>()}}), ...);
      },
      shape.fields);
  return {{"kind", "record"}, {"record", shape.name}, {"fields", std::move(fields)}};
}

}  // namespace morvane::seam
