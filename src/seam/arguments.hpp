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
#include "seam/request.hpp"

namespace morvane::seam {

// A raw byte payload, which the command bridge can carry instead of JSON.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// A call's argument payload: normally a JSON object keyed by argument name.
using CommandArgs = std::variant<core::Json, BytesPayload>;

// A call's body as it arrives over HTTP: JSON is the named arguments, any
// other body the raw bytes.
CommandArgs read_command_body(std::string_view body);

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

}  // namespace morvane::seam
