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
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::core {

using Json = nlohmann::json;

// One field of a record, in the record's field order.
struct Field {
  std::string_view name;
  Json value;
};
using RecordFields = std::vector<Field>;

// A record: a type that lists its fields in field order.
template <class R>
concept Record = requires(const R& record) {
  { record.fields() } -> std::same_as<RecordFields>;
};

std::string write_json(const Json& value);
void append_json(std::string& out, const Json& value);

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
