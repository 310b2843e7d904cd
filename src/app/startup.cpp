#include "app/startup.hpp"

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>

#include "app/command_table.hpp"
#include "core/out.hpp"
#include "database/sqlite/db_pool.hpp"
#include "tally/config.hpp"

namespace morvane::app {

core::Task<void> run_startup_init() {
  std::optional<database::DbPool> pool;
  try {
    pool = co_await database::init_database();
  } catch (const std::exception& error) {
    core::out::print("Failed to initialize database: {}", error.what());
  }
  if (!pool) co_return;

  auto lock = co_await pool->lock();
  try {
    // Loaded once so that its lines show at start; every command that needs
    // the configuration loads it again, so the value and any failure are
    // dropped here.
    static_cast<void>(tally::load_tally_config());
  } catch (const std::exception&) {
  }
  lock.unlock();
}

void setup_app() {
  core::asio::co_spawn(app_runtime().executor(), run_startup_init(), [](const std::exception_ptr& fault) {
    if (!fault) return;
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& error) {
      core::out::eprint("Start-up task ended by a fault: {}", error.what());
    } catch (...) {
      core::out::eprint("Start-up task ended by an unknown fault");
    }
  });
}

}  // namespace morvane::app
