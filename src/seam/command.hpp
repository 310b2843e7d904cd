#pragma once
// How a feature module declares a command: its name, its arguments (keys in
// reading order, types from the body's parameters), its result (the body's
// return type) and its body. The command table collects the modules' lists.
//
//   core::Task<core::Json> get_sync_status(const Services&, std::string client_id, std::string firm_id);
//   constexpr auto kGetSyncStatus = seam::declare<&get_sync_status>("get_sync_status", "clientId", "firmId");
//
// An argument of type std::string is a required text, std::optional<std::string>
// an optional text, std::optional<core::Json> an optional value, and a type
// with a RequestShape a request record. A result is a record (written field
// by field), a JSON value, or a text (written as a JSON string).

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
#include "seam/services.hpp"

namespace morvane::seam {

inline constexpr std::size_t kMaxArguments = 6;

struct Command {
  std::string_view name;
  // The argument keys in reading order; unused places stay empty.
  std::array<std::string_view, kMaxArguments> keys{};
  // Reads the arguments, awaits the body and gives its success value as
  // compact JSON; any failure is thrown, its what() being the error text.
  core::Task<std::string> (*run)(const Services& services, const Command& command, Arguments arguments) = nullptr;
  // The arguments as data: [{key, kind[, record, fields: [{name, optional}]]}].
  core::Json (*describe)(const Command& command) = nullptr;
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
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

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
      fields.push_back({{"name", field.name}, {"optional", field.kind() != FieldKind::text}});
    }
    argument["fields"] = std::move(fields);
  }
  return argument;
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
  auto values = read_arguments<Parameters>(arguments, command,
                                           std::make_index_sequence<std::tuple_size_v<Parameters>>());
  auto body = std::apply([&](auto&&... value) { return Body(services, std::move(value)...); }, std::move(values));
  const typename Traits::Result result = co_await std::move(body);
  co_return write_result(result);
}

template <auto Body>
core::Json describe(const Command& command) {
  using Parameters = typename BodyTraits<decltype(Body)>::Parameters;
  core::Json arguments = core::Json::array();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (arguments.push_back(describe_argument<std::tuple_element_t<I, Parameters>>(command.keys[I])), ...);
  }(std::make_index_sequence<std::tuple_size_v<Parameters>>());
  return arguments;
}

}  // namespace detail

// The declaration of the command `name` whose body is `Body`, one key per
// parameter after the Services.
template <auto Body, class... Keys>
constexpr Command declare(std::string_view name, Keys... keys) {
  using Parameters = typename detail::BodyTraits<decltype(Body)>::Parameters;
  static_assert(sizeof...(Keys) == std::tuple_size_v<Parameters>, "one key per argument of the body");
  static_assert(sizeof...(Keys) <= kMaxArguments);
  return Command{name, {std::string_view(keys)...}, &detail::run<Body>, &detail::describe<Body>};
}

}  // namespace morvane::seam
