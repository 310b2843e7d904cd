#pragma once
// What a command body is handed instead of reaching for process-wide state:
// the program builds one for its whole run, each test its own.

#include <memory>

#include "core/run_values.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/time.hpp"
#include "store/db_pool.hpp"

namespace morvane::seam {

struct Services {
  // The local database: its address and its one pool.
  store::LocalStore& store;
  // Runs the command tasks, and blocking work beside them.
  core::Runtime& runtime;
  core::Clock clock;
  // The environment's settings, read by each body where its behaviour says.
  core::Settings settings;
  core::Timing timing;
  // Values made once per run by the modules that own them (the AI client).
  std::shared_ptr<core::RunValues> run_values = std::make_shared<core::RunValues>();
};

}  // namespace morvane::seam
