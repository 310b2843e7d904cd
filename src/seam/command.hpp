#pragma once
// How a feature module declares a command: its name, its arguments (keys in
// reading order, types from the body's parameters), its result (the body's
// return type) and its body. The command table is the union of the modules'
// lists; the command manifest describes every declaration to the front-end,
// whose command map is generated from it.
//
//   core::Task<TallyStatus> check_tally_status(const Services&);
//   constexpr auto kCheckTallyStatus = seam::declare<&check_tally_status>("check_tally_status");
//
// An argument of type std::string is a required text, std::optional<std::string>
// an optional text, std::optional<core::Json> an optional value, and a type
// with a RequestShape a request record. A result is a record with a shape
// (see result.hpp), a text (written as a JSON string), or a bare JSON value,
// whose type the declaration names for the front-end, where it is written by
// hand:
//
//   core::Task<core::Json> get_sync_status(const Services&, std::string client_id, std::string firm_id);
//   constexpr auto kGetSyncStatus =
//       seam::declare<&get_sync_status, "SyncStatusAnswer">("get_sync_status", "clientId", "firmId");

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "seam/arguments.hpp"
#include "seam/request.hpp"
#include "seam/result.hpp"
#include "seam/services.hpp"

namespace morvane::seam {

inline constexpr std::size_t kMaxArguments = 6;

struct Command {
  std::string_view name;
  // The argument keys in reading order; unused places stay empty.
  std::array<std::string_view, kMaxArguments> keys{};
  // The front-end's name of the result's type when the body answers a bare
  // JSON value; empty for any other result.
  std::string_view answer;
  // Reads the arguments, awaits the body and gives its success value as
  // compact JSON; any failure is thrown, its what() being the error text.
  core::Task<std::string> (*run)(const Services& services, const Command& command, Arguments arguments) = nullptr;
  // The arguments and the result as data, for the command manifest:
  //   {arguments: [{key, kind[, record, fields: [{name, kind}]]}],
  //    result: {kind: "text"} | {kind: "answer", answer} | {kind: "record", record, fields: [{name, kind}]}}
  core::Json (*describe)(const Command& command) = nullptr;
};

// The name of a bare JSON answer's type, as a template argument:
// declare<&body, "SyncStatusAnswer">(...).
template <std::size_t N>
struct AnswerName {
  // Implicit: the template argument is written as a string literal.
  constexpr AnswerName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N]{};
};

namespace detail {

template <class Body>
struct BodyTraits;

template <class R, class... P>
struct BodyTraits<core::Task<R> (*)(const Services&, P...)> {
  using Result = R;
  using Parameters = std::tuple<P...>;
};

template <class T>
T read_argument(const Arguments& arguments, std::string_view key) {
  if constexpr (std::is_same_v<T, std::string>) {
    return arguments.text(key);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return arguments.optional_text(key);
  } else if constexpr (std::is_same_v<T, std::optional<core::Json>>) {
    return arguments.optional_json(key);
  } else {
    static_assert(RequestRecord<T>, "a command argument is a text, an optional text or value, or a request record");
    return arguments.request<T>(key);
  }
}

constexpr std::string_view field_kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return "text";
    case FieldKind::optional_text:
      return "optional text";
    case FieldKind::flag:
      return "flag";
  }
  return {};
}

template <class T>
core::Json describe_argument(std::string_view key) {
  core::Json argument{{"key", key}};
  if constexpr (std::is_same_v<T, std::string>) {
    argument["kind"] = "text";
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    argument["kind"] = "optional text";
  } else if constexpr (std::is_same_v<T, std::optional<core::Json>>) {
    argument["kind"] = "optional value";
  } else {
    argument["kind"] = "record";
    argument["record"] = RequestShape<T>::name;
    core::Json fields = core::Json::array();
    for (const auto& field : RequestShape<T>::fields) {
      fields.push_back({{"name", field.name}, {"kind", field_kind_name(field.kind())}});
    }
    argument["fields"] = std::move(fields);
  }
  return argument;
}

template <class R>
core::Json describe_result(std::string_view answer) {
  if constexpr (std::is_same_v<R, std::string>) {
    return {{"kind", "text"}};
  } else if constexpr (std::is_same_v<R, core::Json>) {
    return {{"kind", "answer"}, {"answer", answer}};
  } else {
    static_assert(ResultRecord<R>, "a command result is a text, a JSON value or a record with a shape");
    return describe_result_record<R>();
  }
}

template <class R>
std::string write_result(const R& result) {
  if constexpr (std::is_same_v<R, std::string>) {
    return core::write_json(core::Json(result));
  } else {
    return core::write_json(result);
  }
}

template <class Parameters, std::size_t... I>
Parameters read_arguments(const Arguments& arguments, const Command& command, std::index_sequence<I...>) {
  // Braced initialisation reads the arguments in order: the first that fails
  // is the one reported.
  return Parameters{read_argument<std::tuple_element_t<I, Parameters>>(arguments, command.keys[I])...};
}

template <auto Body>
core::Task<std::string> run(const Services& services, const Command& command, Arguments arguments) {
  using Traits = BodyTraits<decltype(Body)>;
  using Parameters = typename Traits::Parameters;
  auto values =
      read_arguments<Parameters>(arguments, command, std::make_index_sequence<std::tuple_size_v<Parameters>>());
  auto body = std::apply([&](auto&&... value) { return Body(services, std::move(value)...); }, std::move(values));
  const typename Traits::Result result = co_await std::move(body);
  co_return write_result(result);
}

template <auto Body>
core::Json describe(const Command& command) {
  using Traits = BodyTraits<decltype(Body)>;
  using Parameters = typename Traits::Parameters;
  core::Json arguments = core::Json::array();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (arguments.push_back(describe_argument<std::tuple_element_t<I, Parameters>>(command.keys[I])), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Parameters>>());
  return {{"arguments", std::move(arguments)}, {"result", describe_result<typename Traits::Result>(command.answer)}};
}

template <auto Body, class... Keys>
constexpr Command make_command(std::string_view name, std::string_view answer, Keys... keys) {
  using Parameters = typename BodyTraits<decltype(Body)>::Parameters;
  static_assert(sizeof...(Keys) == std::tuple_size_v<Parameters>, "one key per argument of the body");
  static_assert(sizeof...(Keys) <= kMaxArguments);
  return Command{name, {std::string_view(keys)...}, answer, &run<Body>, &describe<Body>};
}

template <auto Body>
inline constexpr bool kAnswersJson = std::is_same_v<typename BodyTraits<decltype(Body)>::Result, core::Json>;

}  // namespace detail

// The declaration of the command `name` whose body is `Body`, one key per
// parameter after the Services.
template <auto Body, class... Keys>
constexpr Command declare(std::string_view name, Keys... keys) {
  static_assert(!detail::kAnswersJson<Body>,
                "a body that answers a bare JSON value names its type: declare<&body, \"TypeName\">(...)");
  return detail::make_command<Body>(name, {}, keys...);
}

// The same for a body that answers a bare JSON value, whose type the
// front-end defines by hand under the name `Answer`.
template <auto Body, AnswerName Answer, class... Keys>
constexpr Command declare(std::string_view name, Keys... keys) {
  static_assert(detail::kAnswersJson<Body>, "only a bare JSON answer is named; a record or a text describes itself");
  return detail::make_command<Body>(name, std::string_view(Answer.chars), keys...);
}

}  // namespace morvane::seam
