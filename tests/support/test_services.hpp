#pragma once

#include <cstddef>
#include <filesystem>

#include "core/runtime.hpp"
#include "core/time.hpp"
#include "seam/services.hpp"
#include "store/db_pool.hpp"
#include "support/temp_home.hpp"
#include "support/test_settings.hpp"

namespace morvane::test {

// The real time-outs, without the pauses.
inline core::Timing without_pauses() {
  core::Timing timing;
  timing.tally_retry_pause = timing.table_pause = timing.failed_table_pause = core::Duration(0);
  timing.analytics_round_pause = timing.analytics_batch_pause = core::Duration(0);
  return timing;
}

// The services of one test: a local store under a temporary home folder of
// its own (HOME in the settings), a runtime of its own, settings the test
// sets, the system clock and the given timing. Nothing is shared with
// another test of the same process.
class TestServices {
 public:
  explicit TestServices(core::Timing timing = {}, std::size_t threads = 2)
      : store_(with_home(settings, home_)),
        runtime_(threads),
        services_{store_, runtime_, core::system_clock(), settings.settings(), timing} {}
  TestServices(const TestServices&) = delete;
  TestServices& operator=(const TestServices&) = delete;

  const seam::Services& services() const { return services_; }
  seam::Services& services() { return services_; }
  core::Runtime& runtime() { return runtime_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path database_file() const { return home() / ".morvane" / "hub" / "data" / "morvane.db"; }

  TestSettings settings;

 private:
  static core::Settings with_home(TestSettings& settings, const TempHome& home) {
    settings.set("HOME", home.path().string());
    return settings.settings();
  }

  TempHome home_;
  store::LocalStore store_;
  // Declared after the store: stopped before the store goes.
  core::Runtime runtime_;
  seam::Services services_;
};

}  // namespace morvane::test
