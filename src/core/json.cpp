#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace morvane::core {
namespace {

// For each byte: 0 = written as is, 'u' = \u00XX, otherwise the letter after
// the backslash.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}();

// Whether any of the eight bytes of `word` has an escape in kEscapes: one
// below 0x20, '"' or '\\'. A byte is below n when subtracting n borrows into
// its high bit while its own high bit is clear; it equals c when its xor with
// c is below 1.
constexpr bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto below = [](std::uint64_t bytes, std::uint64_t n) { return (bytes - kOnes * n) & ~bytes & kHighs; };
  return (below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1)) != 0;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Copy unescaped runs in one go; most strings have no escapes at all, and
  // eight bytes at a time are passed over while none of them needs one.
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + sizeof(std::uint64_t) <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!needs_escape(word)) {
        i += sizeof word;
        continue;
      }
    }
    const std::size_t end = std::min(i + sizeof(std::uint64_t), text.size());
    for (; i < end; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const char escape = kEscapes[byte];
      if (escape == 0) continue;
      out.append(text.data() + run_start, i - run_start);
      run_start = i + 1;
      if (escape == 'u') {
        const char unicode[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
        out.append(unicode, sizeof unicode);
      } else {
        const char pair[] = {'\\', escape};
        out.append(pair, sizeof pair);
      }
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

namespace {

// A finite double's shortest round-trip digits, when it is a decimal of at
// most 15 significant digits with at most four after the point (most figures
// are): such a decimal reads back as the value exactly when the value reads
// as the decimal, and no other decimal of 15 digits or fewer reads as the same
// double, so its digits are the shortest. Found by arithmetic, without the
// general search. `digits` gets them without trailing zeros; the value is
// 0.digits x 10^point, its sign aside.
bool short_decimal(double value, char (&digits)[20], int& length, int& point) {
  constexpr double kPowers[] = {1, 10, 100, 1000, 10000};
  constexpr double kLimit = 1e15;
  const double magnitude = std::fabs(value);
  for (int places = 0; places < 5; ++places) {
    const double scaled = std::nearbyint(magnitude * kPowers[places]);
    if (scaled >= kLimit) return false;
    if (scaled / kPowers[places] != magnitude) continue;
    const int count = static_cast<int>(
        std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(scaled)).ptr - digits);
    point = scaled == 0 ? 1 : count - places;
    length = count;
    while (length > 1 && digits[length - 1] == '0') --length;
    return true;
  }
  return false;
}

// Shortest round-trip digits laid out the way serde_json (ryu) writes them, so
// our output matches byte for byte: whole numbers below 1e16 keep ".0", small
// magnitudes down to 1e-5 stay positional, everything else uses an exponent
// without '+' or leading zeros. The digits are the shortest for the value's
// own type.
template <class Floating>
void append_floating(std::string& out, Floating value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The number is laid out here and appended in one go; the longest layouts
  // (a sign, "0.0000" and 17 digits, or 17 digits with a point, an "e" and
  // "-324") take 24 bytes.
  char text[40];
  char* put = text;
  if (std::signbit(value)) *put++ = '-';
  char digits[20];
  int length = 0;
  // value = 0.d1..dn x 10^point; the last digit has weight 10^(point - length).
  int point = 0;
  if (!std::is_same_v<Floating, double> || !short_decimal(static_cast<double>(value), digits, length, point)) {
    // Scientific shortest form: [-]d[.ddd]e(+|-)xx, the exponent with its sign
    // and at least two digits.
    char scientific[32];
    const char* const end =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    const char* at = scientific + (*scientific == '-' ? 1 : 0);
    for (; *at != 'e'; ++at) {
      if (*at != '.') digits[length++] = *at;
    }
    const bool negative_exponent = at[1] == '-';
    int exponent = 0;
    for (at += 2; at != end; ++at) exponent = exponent * 10 + (*at - '0');
    point = (negative_exponent ? -exponent : exponent) + 1;
  }

  const auto copy = [&put](const char* from, int count) {
    std::memcpy(put, from, static_cast<std::size_t>(count));
    put += count;
  };
  const auto fill = [&put](char c, int count) {
    std::memset(put, c, static_cast<std::size_t>(count));
    put += count;
  };
  if (point - length >= 0 && point <= 16) {
    copy(digits, length);
    fill('0', point - length);
    copy(".0", 2);
  } else if (point > 0 && point <= 16) {
    copy(digits, point);
    *put++ = '.';
    copy(digits + point, length - point);
  } else if (point > -5 && point <= 0) {
    copy("0.", 2);
    fill('0', -point);
    copy(digits, length);
  } else {
    *put++ = digits[0];
    if (length > 1) {
      *put++ = '.';
      copy(digits + 1, length - 1);
    }
    *put++ = 'e';
    put = std::to_chars(put, text + sizeof text, point - 1).ptr;
  }
  out.append(text, put);
}

void append_indented(std::string& out, const Json& value, std::size_t depth) {
  const auto newline = [&](std::size_t level) {
    out.push_back('\n');
    out.append(2 * level, ' ');
  };
  if (value.is_array() && !value.empty()) {
    out.push_back('[');
    bool first = true;
    for (const Json& element : value.get_ref<const Json::array_t&>()) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      append_indented(out, element, depth + 1);
    }
    newline(depth);
    out.push_back(']');
  } else if (value.is_object() && !value.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : value.get_ref<const Json::object_t&>()) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      append_json_string(out, key);
      out.append(": ");
      append_indented(out, element, depth + 1);
    }
    newline(depth);
    out.push_back('}');
  } else {
    append_json(out, value);
  }
}

}  // namespace

void append_json_number(std::string& out, double value) { append_floating(out, value); }

void append_json_float32(std::string& out, float value) { append_floating(out, value); }

void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:  // only left behind by a filtered parse
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get_ref<const Json::boolean_t&>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get_ref<const Json::number_integer_t&>());
      return;
    case Json::value_t::number_unsigned:
      append_integer(out, value.get_ref<const Json::number_unsigned_t&>());
      return;
    case Json::value_t::number_float:
      append_json_number(out, value.get_ref<const Json::number_float_t&>());
      return;
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      // std::map's order is already ascending by byte (char_traits<char>
      // compares as unsigned char).
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json(out, element);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary:
      // Nothing we produce holds binary values, and there is no JSON form that
      // would read back as one: fail loudly rather than lose the bytes.
      throw std::invalid_argument("binary values cannot be written as JSON");
  }
}

std::string write_json(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string write_json_indented(const Json& value) {
  std::string out;
  append_indented(out, value, 0);
  return out;
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

void ObjectWriter::key(std::string_view key) {
  if (!first_ && key <= std::string_view(last_key_)) {
    throw std::logic_error("JSON object key out of order: " + std::string(key));
  }
  if (!first_) out_.push_back(',');
  first_ = false;
  last_key_.assign(key);
  append_json_string(out_, key);
  out_.push_back(':');
}

ObjectWriter& ObjectWriter::string(std::string_view key, std::string_view value) {
  this->key(key);
  append_json_string(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::number(std::string_view key, double value) {
  this->key(key);
  append_json_number(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool value) {
  this->key(key);
  out_.append(value ? "true" : "false");
  return *this;
}

ObjectWriter& ObjectWriter::written(std::string_view key, std::string_view json) {
  this->key(key);
  out_.append(json);
  return *this;
}

void ObjectWriter::close() { out_.push_back('}'); }

ArrayWriter::ArrayWriter(std::string& out) : out_(out) { out_.push_back('['); }

std::string& ArrayWriter::next() {
  if (!first_) out_.push_back(',');
  first_ = false;
  return out_;
}

void ArrayWriter::close() { out_.push_back(']'); }

std::string write_record(const RecordFields& fields) {
  std::string out;
  out.push_back('{');
  bool first = true;
  for (const Field& field : fields) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, field.name);
    out.push_back(':');
    if (field.written != nullptr) {
      out.append(field.written->text);
    } else {
      append_json(out, field.value);
    }
  }
  out.push_back('}');
  return out;
}

Json record_to_json(const RecordFields& fields) {
  Json object = Json::object();
  for (const Field& field : fields) {
    object[std::string(field.name)] = field.written != nullptr ? Json::parse(field.written->text) : field.value;
  }
  return object;
}

}  // namespace morvane::core
