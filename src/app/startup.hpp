#pragma once
// The start-up work that follows the window: the shell calls `setup_app` once
// its event loop is ready, and everything slow happens in the detached task.

#include "core/runtime.hpp"
#include "seam/services.hpp"

namespace morvane::app {

// The shell's setup hook: starts `run_startup_init` on the services' runtime
// and returns at once, so the user-interface thread goes straight back to its
// event loop. Nothing waits for the task or looks at its outcome.
void setup_app(const seam::Services& services);

// Creates the shared local database pool, then, holding the database lock,
// loads the export configuration once and drops it. A pool that cannot be
// created is reported on standard output and left for the next command to
// create; a configuration that cannot be loaded is ignored.
core::Task<void> run_startup_init(const seam::Services& services);

}  // namespace morvane::app
