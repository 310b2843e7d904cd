#pragma once
// The commands of the database module, and the analytics context that any
// command body builds from its services.

#include <span>

#include "database/clickhouse/client.hpp"
#include "seam/command.hpp"

namespace morvane::database {

// The analytics server as the services reach it.
clickhouse::Context analytics_context(const seam::Services& services);

// run_query.
std::span<const seam::Command> commands();

}  // namespace morvane::database
