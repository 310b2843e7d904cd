#include "tally/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "tally/yaml_json.hpp"

namespace morvane::tally {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr const char* kFileName = "tally-export-config.yaml";
constexpr const char* kDefaultServer = "localhost";
constexpr std::uint16_t kDefaultPort = 9000;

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
  return core::Error(
      fmt::format("Invalid port {} in tally-export-config.yaml: it must be a whole number from 1 to 65535", shown));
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
  config.document = yaml_to_json(text);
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
