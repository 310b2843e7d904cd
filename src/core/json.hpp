#pragma once
// JSON values and the one writer through which JSON leaves the program.
//
// Output conventions: compact; objects keep their keys in ascending byte order
// (nlohmann::json's own order); records are written with every field, in
// field order, absent values as null; a record nested in an object is written
// like an object (keys ascending); strings carry only the standard escapes
// (\" \\ \b \f \n \r \t, \u00XX for other control characters, everything
// else as UTF-8); whole floating-point numbers keep ".0"; non-finite numbers
// are written as null. Floats are written in the shortest form that reads
// back to the same value (1.5, 0.001, 1e16, 1.5e-7).

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::core {

using Json = nlohmann::json;

// JSON already written by this writer (compact, keys ascending), carried as
// text: a large value that goes to a file and to an answer as it stands never
// needs a tree of Json values.
struct JsonText {
  explicit JsonText(std::string written) : text(std::move(written)) {}
  std::string text;
};

// One field of a record, in the record's field order. A written value is
// borrowed: the fields are read while their record lives.
struct Field {
  Field(std::string_view name, Json value) : name(name), value(std::move(value)) {}
  // A none is written as null.
  Field(std::string_view name, const std::optional<JsonText>& written)
      : name(name), written(written ? &*written : nullptr) {}

  std::string_view name;
  Json value;
  const JsonText* written = nullptr;
};
using RecordFields = std::vector<Field>;

// A record: a type that lists its fields in field order.
template <class R>
concept Record = requires(const R& record) {
  { record.fields() } -> std::same_as<RecordFields>;
};

std::string write_json(const Json& value);
void append_json(std::string& out, const Json& value);
// Indented for people to read: one member or element per line, two blanks
// per level, "key": value; empty objects and arrays stay "{}" and "[]".
std::string write_json_indented(const Json& value);

// Single values, for text written without a Json value.
void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, double value);
// A 32-bit float in the same layout, with the shortest digits that read back
// as the same 32-bit value (0.7f gives 0.7, not the 0.699999988079071 of its
// widening to double).
void append_json_float32(std::string& out, float value);

// Writes one object straight to text. Keys must come in ascending order (the
// order every written object has); a key out of order throws std::logic_error.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out);
  ObjectWriter& string(std::string_view key, std::string_view value);
  ObjectWriter& number(std::string_view key, double value);
  ObjectWriter& boolean(std::string_view key, bool value);
  // A value already written as JSON.
  ObjectWriter& written(std::string_view key, std::string_view json);
  void close();

 private:
  void key(std::string_view key);

  std::string& out_;
  std::string last_key_;
  bool first_ = true;
};

// Writes one array straight to text: `next()` before each element.
class ArrayWriter {
 public:
  explicit ArrayWriter(std::string& out);
  std::string& next();
  void close();

 private:
  std::string& out_;
  bool first_ = true;
};

std::string write_record(const RecordFields& fields);
// The record as an object, for placing it inside an object built key by key.
Json record_to_json(const RecordFields& fields);

template <Record R>
std::string write_json(const R& record) {
  return write_record(record.fields());
}

template <Record R>
Json to_json_value(const R& record) {
  return record_to_json(record.fields());
}

}  // namespace morvane::core
