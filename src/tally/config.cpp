#include "tally/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "core/text.hpp"

namespace morvane::tally {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr const char* kFileName = "tally-export-config.yaml";
constexpr const char* kDefaultServer = "localhost";
constexpr std::uint16_t kDefaultPort = 9000;

// The YAML reader's limits. Aliases are expanded into copies, so the count
// stops alias bombs and self-referencing anchors.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxValues = 100'000;

core::Error parse_error(std::string_view reason) {
  return core::Error(fmt::format("Failed to parse YAML config: {}", reason));
}

std::vector<fs::path> candidate_paths() {
  std::error_code error;
  fs::path working = fs::current_path(error);
  if (error) working.clear();
  return {fs::path("config") / kFileName, fs::path("shell") / "config" / kFileName, working / "config" / kFileName};
}

std::string read_config_file(const fs::path& path) {
  const auto failure = [](int error) {
    return core::Error(fmt::format("Failed to read config file: {}", std::generic_category().message(error)));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure(errno);
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      throw failure(error);
    }
  }
  ::close(fd);
  return text;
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

Json parse_document(const std::string& text) {
  YAML::Node document;
  try {
    check_one_document(text);
    document = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    throw parse_error(error.what());
  }
  return YamlToJson().convert(document, 0);
}

// Digits, after an optional '+', for a number from 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars into an unsigned 16-bit value takes no sign or blank and fails
  // beyond 65535.
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

core::Error port_error(std::string_view shown) {
  return core::Error(fmt::format("Invalid port {} in tally-export-config.yaml: it must be a whole number from 1 to 65535",
                                 shown));
}

// The port as text. A port that is set must be one: a wrong one would send
// every export to a port nobody asked for.
std::string port_setting(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!parse_port(text)) throw port_error(core::write_json(value));
    return text;
  }
  // An unquoted port number is meant as the port.
  if (value.is_number_integer()) {
    const auto port = value.get<std::int64_t>();
    if (port < 1 || port > std::numeric_limits<std::uint16_t>::max()) throw port_error(std::to_string(port));
    return std::to_string(port);
  }
  throw port_error(core::write_json(value));
}

Settings settings_from(const Json& document) {
  Settings settings{{"server", kDefaultServer},
                    {"port", std::to_string(kDefaultPort)},
                    {"from_date", "2024-04-01"},
                    {"to_date", "2025-03-31"},
                    {"company", ""}};
  if (!document.is_object()) return settings;
  const auto found = document.find("settings");
  if (found == document.end() || !found->is_object()) return settings;
  for (const auto& [key, value] : found->items()) {
    // A port without a value keeps the default, as any setting does.
    if (key == "port" && !value.is_null()) {
      settings[key] = port_setting(value);
    } else if (value.is_string()) {
      settings[key] = value.get<std::string>();
    }
  }
  return settings;
}

std::size_t count_tables(const Json& document, const char* key) {
  if (!document.is_object()) return 0;
  const auto found = document.find(key);
  return found != document.end() && found->is_array() ? found->size() : 0;
}

}  // namespace

TallyExportConfig parse_tally_config(const std::string& text) {
  if (core::sanitize_utf8(text) != text) {
    throw core::Error("Failed to read config file: the file is not valid UTF-8");
  }
  TallyExportConfig config;
  config.document = parse_document(text);
  config.settings = settings_from(config.document);
  return config;
}

TallyExportConfig load_tally_config() {
  std::optional<fs::path> chosen;
  for (const fs::path& candidate : candidate_paths()) {
    core::out::print("Checking for config at: {}", candidate.string());
    std::error_code error;
    if (fs::exists(candidate, error)) {
      chosen = candidate;
      break;
    }
  }
  if (!chosen) {
    throw core::Error("Could not find tally-export-config.yaml file. Make sure it exists in the config directory.");
  }

  core::out::print("Loading Tally config from: {}", chosen->string());
  TallyExportConfig config = parse_tally_config(read_config_file(*chosen));

  core::out::line("Tally config loaded successfully");
  core::out::print("Found {} master tables", count_tables(config.document, "master"));
  core::out::print("Found {} transaction tables", count_tables(config.document, "transaction"));
  return config;
}

std::string settings_server(const Settings& settings) {
  const auto found = settings.find("server");
  return found != settings.end() ? found->second : kDefaultServer;
}

std::uint16_t settings_port(const Settings& settings) {
  const auto found = settings.find("port");
  if (found == settings.end()) return kDefaultPort;
  const auto port = parse_port(found->second);
  if (!port) throw port_error(core::write_json(Json(found->second)));
  return *port;
}

}  // namespace morvane::tally
