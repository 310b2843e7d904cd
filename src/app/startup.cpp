#include "app/startup.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "core/out.hpp"
#include "core/outcome.hpp"
#include "store/db_pool.hpp"
#include "tally/config.hpp"

namespace morvane::app {

core::Task<void> run_startup_init(const seam::Services& services) {
  auto init = core::outcome(services.store.init_database());
  const auto pool = co_await std::move(init);
  if (!pool) {
    core::out::print("Failed to initialize database: {}", pool.error().text());
    co_return;
  }

  auto lock = co_await pool->lock();
  // Loaded once so that its lines show at start; every command that needs
  // the configuration loads it again, so the value and any failure are
  // dropped here.
  static_cast<void>(core::attempt([] { return tally::load_tally_config(); }));
  lock.unlock();
}

void setup_app(const seam::Services& services) {
  core::asio::co_spawn(services.runtime.executor(), run_startup_init(services), [](const std::exception_ptr& fault) {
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
