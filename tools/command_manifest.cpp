// Writes every command the back-end serves, with its arguments and result, as
// JSON to the file it is given: the contract from which the front-end's
// command map is generated. The build target command-map runs it on
// frontend/src/lib/command-manifest.json and then the map's generator.

#include <fstream>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "core/json.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: command-manifest <output file>\n");
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << morvane::core::write_json(morvane::app::command_manifest()) << '\n';
  file.close();
  if (!file) {
    fmt::print(stderr, "command-manifest: could not write {}\n", argv[1]);
    return 1;
  }
  return 0;
}
