#include "database/commands.hpp"

#include <array>
#include <utility>

#include "database/clickhouse/query.hpp"

namespace morvane::database {
namespace {

core::Task<clickhouse::QueryResponse> run_query(const seam::Services& services, clickhouse::QueryRequest request) {
  const clickhouse::Context context = analytics_context(services);
  auto query = clickhouse::run_query(context, std::move(request));
  co_return co_await std::move(query);
}

constexpr std::array kCommands{
    seam::declare<&run_query>("run_query", "queryRequest"),
};

}  // namespace

clickhouse::Context analytics_context(const seam::Services& services) {
  return clickhouse::Context{services.settings, services.timing, services.clock};
}

std::span<const seam::Command> commands() { return kCommands; }

}  // namespace morvane::database
