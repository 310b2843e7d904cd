// The export configuration file (YAML), read as the import reads it: the
// settings, then each configured table's columns and export request.

#include <string>

#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "tally/config.hpp"
#include "tally/export_rows.hpp"
#include "tally/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morvane::core::Json;
  namespace tally = morvane::tally;
  try {
    const auto config = tally::parse_tally_config(std::string(morvane::fuzz::as_text(data, size)));
    tally::settings_port(config.settings);
    if (!config.document.is_object()) return 0;
    for (const char* section : {"master", "transaction"}) {
      const auto tables = config.document.find(section);
      if (tables == config.document.end() || !tables->is_array()) continue;
      for (const Json& table : *tables) {
        const Json no_fields;
        const Json& fields = table.is_object() ? table.value("fields", no_fields) : no_fields;
        tally::collect_field_names(fields);
        tally::collect_field_types(fields);
        tally::add_alter_id_filter(table, config.settings, 0);
      }
    }
  } catch (const morvane::core::Error&) {
    // Not a configuration the import can use.
  }
  return 0;
}
