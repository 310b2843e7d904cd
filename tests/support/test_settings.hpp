#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.hpp"

namespace morvane::test {

// Settings that a test sets and changes while it runs, in place of the
// process environment. Copies of settings() see every later change.
class TestSettings {
 public:
  TestSettings() : state_(std::make_shared<State>()) {}

  void set(const std::string& name, std::string value) {
    std::lock_guard lock(state_->mutex);
    state_->values[name] = std::move(value);
  }

  void erase(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->values.erase(name);
  }

  core::Settings settings() const {
    return core::Settings([state = state_](std::string_view name) -> std::optional<std::string> {
      std::lock_guard lock(state->mutex);
      const auto found = state->values.find(name);
      if (found == state->values.end()) return std::nullopt;
      return found->second;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
  };
  std::shared_ptr<State> state_;
};

// Settings that hold only HOME.
inline core::Settings home_settings(const std::string& home) {
  TestSettings settings;
  settings.set("HOME", home);
  return settings.settings();
}

}  // namespace morvane::test
