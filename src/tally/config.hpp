#pragma once
// The export configuration: which Tally collections become which tables, and
// which Tally server, period and company the table exports address.

#include <cstdint>
#include <map>
#include <string>

#include "core/json.hpp"

namespace morvane::tally {

// Setting name -> text. Always holds server, port, from_date, to_date and
// company (defaults "localhost", "9000", "2024-04-01", "2025-03-31", "").
using Settings = std::map<std::string, std::string>;

struct TallyExportConfig {
  using Settings = tally::Settings;

  Settings settings;
  // The whole file as a JSON value (yaml_to_json).
  core::Json document;
};

// Finds, reads and parses tally-export-config.yaml anew on every call (an
// edited file takes effect at the next load), printing the paths it checks
// and what it found. Looks at, in order: config/tally-export-config.yaml,
// shell/config/tally-export-config.yaml, and <absolute working folder>/config/
// tally-export-config.yaml. Throws core::Error when no candidate exists, the
// file cannot be read as UTF-8, or it is not exactly one YAML document (also:
// a null or collection mapping key, a repeated key, nesting deeper than 256
// levels or more than 100,000 values once aliases are expanded).
//
// Settings take the file's text values; other values are passed over and
// leave the default. A `port` with a value must be a whole number from 1 to
// 65535, quoted or not (unquoted, it counts as its decimal text); anything
// else fails the load with a configuration error.
TallyExportConfig load_tally_config();

// The configuration in `text`, the file's content; fails as
// load_tally_config does for the file's text.
TallyExportConfig parse_tally_config(const std::string& text);

// The `server` setting; "localhost" when absent.
std::string settings_server(const Settings& settings);

// The `port` setting read as a decimal port number (an optional '+', digits
// only, 1..65535); 9000 when absent. Throws core::Error for another form.
std::uint16_t settings_port(const Settings& settings);

}  // namespace morvane::tally
