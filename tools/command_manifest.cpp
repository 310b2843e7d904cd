// Prints every command the back-end serves, with its arguments, and the
// table's 22 names, as JSON: the front-end's command map is checked against
// it (frontend/src/lib/command-manifest.json holds the output).

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "core/json.hpp"

int main() {
  fmt::print("{}\n", morvane::core::write_json(morvane::app::command_manifest()));
  return 0;
}
