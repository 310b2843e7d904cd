// MorvaneHub start-up. Until the window and the command layer arrive, the
// program prepares the local store and reports where it lives.

#include <exception>

#include "core/out.hpp"
#include "core/runtime.hpp"
#include "database/sqlite/db_pool.hpp"

int main() {
  morvane::core::Runtime runtime;
  try {
    runtime.run(morvane::database::init_database());
  } catch (const std::exception& error) {
    morvane::core::out::print("Failed to initialize database: {}", error.what());
    return 101;
  }
  morvane::core::out::line("Local store ready.");
  return 0;
}
