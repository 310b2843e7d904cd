#include "tally/yaml_json.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace morvane::tally {
namespace {

using core::Json;

// The YAML reader's limits. Aliases are expanded into copies, so the count
// stops alias bombs and self-referencing anchors.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxValues = 100'000;

core::Error parse_error(std::string_view reason) {
  return core::Error(fmt::format("Failed to parse YAML config: {}", reason));
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits after 0o or 0x; beyond the signed 64-bit range the value is kept
// as a floating-point number.
std::optional<Json> based_integer(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t exact = 0;
  double approximate = 0;
  bool fits = true;
  for (const char c : digits) {
    const int digit = digit_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    const auto unsigned_digit = static_cast<std::uint64_t>(digit);
    const auto unsigned_base = static_cast<std::uint64_t>(base);
    fits = fits && exact <= (kMax - unsigned_digit) / unsigned_base;
    if (fits) exact = exact * unsigned_base + unsigned_digit;
    approximate = approximate * base + digit;
  }
  return fits ? Json(static_cast<std::int64_t>(exact)) : Json(approximate);
}

// A plain scalar by the YAML 1.2 core schema. The null forms (null, Null,
// NULL, ~ and empty) never get here: yaml-cpp gives them as null nodes.
Json resolve_plain_scalar(const std::string& text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (const auto integer = core::parse_int64(text)) return *integer;
  const std::string_view view = text;
  if (view.starts_with("0o")) {
    if (auto value = based_integer(view.substr(2), 8)) return *value;
  }
  if (view.starts_with("0x")) {
    if (auto value = based_integer(view.substr(2), 16)) return *value;
  }
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (text == ".inf" || text == ".Inf" || text == ".INF" || text == "+.inf" || text == "+.Inf" || text == "+.INF") {
    return kInfinity;
  }
  if (text == "-.inf" || text == "-.Inf" || text == "-.INF") return -kInfinity;
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // parse_float also reads the words inf and nan, which are text in YAML; a
  // numeral always holds a digit.
  if (text.find_first_of("0123456789") != std::string::npos) {
    if (const auto number = core::parse_float(text)) return *number;
  }
  return text;
}

class YamlToJson {
 public:
  Json convert(const YAML::Node& node, int depth) {
    if (++values_ > kMaxValues) {
      throw parse_error(fmt::format("more than {} values once aliases are expanded", kMaxValues));
    }
    if (depth > kMaxDepth) throw parse_error(fmt::format("nesting deeper than {} levels", kMaxDepth));
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        // "?" marks a plain scalar; quoted, block and tagged ones are text.
        return node.Tag() == "?" ? resolve_plain_scalar(node.Scalar()) : Json(node.Scalar());
      case YAML::NodeType::Sequence: {
        Json array = Json::array();
        for (const auto& element : node) array.push_back(convert(element, depth + 1));
        return array;
      }
      case YAML::NodeType::Map: {
        Json object = Json::object();
        for (const auto& entry : node) {
          const YAML::Node& key = entry.first;
          const YAML::Mark mark = key.Mark();
          if (!key.IsScalar()) {
            throw parse_error(
                fmt::format("mapping key at line {}, column {} is not a text", mark.line + 1, mark.column + 1));
          }
          if (object.contains(key.Scalar())) {
            throw parse_error(fmt::format("duplicate mapping key \"{}\" at line {}, column {}", key.Scalar(),
                                          mark.line + 1, mark.column + 1));
          }
          object[key.Scalar()] = convert(entry.second, depth + 1);
        }
        return object;
      }
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        break;
    }
    return nullptr;
  }

 private:
  std::size_t values_ = 0;
};

// Where each document of a text begins; builds nothing.
class DocumentStarts : public YAML::EventHandler {
 public:
  std::vector<YAML::Mark> marks;

  void OnDocumentStart(const YAML::Mark& mark) override { marks.push_back(mark); }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// yaml-cpp reads some malformed texts (a "," where a document's node should
// begin) as an endless row of empty documents that all begin at that place:
// its LoadAll never returns there. So the documents are counted first, three
// at most, and one that begins where the one before it began is an error at
// that place.
void check_one_document(const std::string& text) {
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  DocumentStarts starts;
  const auto& marks = starts.marks;
  while (marks.size() < 3 && parser.HandleNextDocument(starts)) {
    if (marks.size() >= 2 && marks.back().pos == marks[marks.size() - 2].pos) {
      throw parse_error(
          fmt::format("unexpected text at line {}, column {}", marks.back().line + 1, marks.back().column + 1));
    }
  }
  if (marks.empty()) throw parse_error("the file holds no YAML document");
  if (marks.size() > 1) throw parse_error("the file holds more than one YAML document");
}

}  // namespace

Json yaml_to_json(const std::string& text) {
  YAML::Node document;
  try {
    check_one_document(text);
    document = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    throw parse_error(error.what());
  }
  return YamlToJson().convert(document, 0);
}

}  // namespace morvane::tally
