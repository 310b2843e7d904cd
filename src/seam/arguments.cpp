#include "seam/arguments.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_read.hpp"

namespace morvane::seam {
namespace {

// A text between double quotes as the JSON reader quotes it in its messages:
// quote and backslash escaped, NUL, tab, CR and LF by letter, every other
// control character (C0, DEL, C1) as \u{hex}.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", byte);
      continue;
    }
    // U+0080..U+009F are the two-byte sequences C2 80..C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += fmt::format("\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  out.push_back('"');
  return out;
}

// How the JSON reader names the value that it found.
std::string unexpected(const core::Json& value) {
  using Type = core::Json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Type::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Type::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float:
      // The writer's shortest form is the reader's: 5.0, 1.5, 1e16.
      return fmt::format("floating point `{}`", core::write_json(value));
    case Type::string:
      return "string " + quoted_text(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    case Type::null:
    case Type::discarded:
      break;
  }
  return "null";
}

std::string invalid_type(const core::Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(found), expected);
}

core::Json read_field(const core::Json& value, const detail::FieldRule& rule) {
  if (value.is_null() && rule.kind != FieldKind::text) return nullptr;
  if (rule.kind == FieldKind::flag) {
    if (value.is_boolean()) return value;
    throw core::Error(invalid_type(value, "a boolean"));
  }
  if (value.is_string()) return value;
  throw core::Error(invalid_type(value, "a string"));
}

// How many elements an array must hold: up to the last field that is not a
// flag.
std::size_t required_length(std::span<const detail::FieldRule> fields) {
  std::size_t length = fields.size();
  while (length > 0 && fields[length - 1].kind == FieldKind::flag) --length;
  return length;
}

}  // namespace

namespace detail {

std::vector<core::Json> read_request_fields(const core::Json& value, std::string_view record,
                                            std::span<const FieldRule> fields) {
  std::vector<core::Json> values(fields.size());
  if (value.is_object()) {
    // The object keeps its keys in ascending byte order, so the first wrong
    // value reported is the one whose key sorts first.
    for (const auto& [key, field_value] : value.items()) {
      const auto field = std::ranges::find(fields, key, &FieldRule::name);
      if (field == fields.end()) continue;
      values[static_cast<std::size_t>(field - fields.begin())] = read_field(field_value, *field);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (values[i].is_null() && fields[i].kind == FieldKind::text) {
        throw core::Error(fmt::format("missing field `{}`", fields[i].name));
      }
    }
    return values;
  }
  if (value.is_array()) {
    const std::size_t required = required_length(fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (i >= required) break;  // the flags after the last element are false
        throw core::Error(fmt::format("invalid length {}, expected struct {} with {} element{}", value.size(), record,
                                      required, required == 1 ? "" : "s"));
      }
      values[i] = read_field(value[i], fields[i]);
    }
    if (value.size() > fields.size()) {
      throw core::Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return values;
  }
  throw core::Error(invalid_type(value, fmt::format("struct {}", record)));
}

}  // namespace detail

CommandArgs read_command_body(std::string_view body) {
  try {
    return core::read_json(body);
  } catch (const core::Json::exception&) {
    return BytesPayload{{body.begin(), body.end()}};
  }
}

std::string Arguments::text(std::string_view key) const {
  const core::Json& value = required(key);
  if (!value.is_string()) throw argument_error(key, invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::optional<std::string> Arguments::optional_text(std::string_view key) const {
  const core::Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw argument_error(key, invalid_type(*value, "a string"));
  return value->get<std::string>();
}

std::optional<core::Json> Arguments::optional_json(std::string_view key) const {
  const core::Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return *value;
}

const core::Json* Arguments::find(std::string_view key) const {
  const auto* json = std::get_if<core::Json>(&payload_);
  if (json == nullptr) {
    throw argument_error(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  // A payload that is not an object has no keys.
  if (!json->is_object()) return nullptr;
  const auto found = json->find(key);
  return found == json->end() ? nullptr : &*found;
}

const core::Json& Arguments::required(std::string_view key) const {
  const core::Json* value = find(key);
  if (value == nullptr) throw argument_error(key, fmt::format("command {} missing required key {}", command_, key));
  return *value;
}

core::Error Arguments::argument_error(std::string_view key, std::string_view cause) const {
  return core::Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
}

}  // namespace morvane::seam
