#pragma once
// Named settings: the process environment in the program, a map in tests.
// Nothing here caches a value; each reader asks when the behaviour says.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvane::core {

class Settings {
 public:
  // The value of a name, or none when it is not set.
  using Source = std::function<std::optional<std::string>(std::string_view name)>;

  explicit Settings(Source source) : source_(std::move(source)) {}

  // The process environment, read anew on every get().
  static Settings environment();

  std::optional<std::string> get(std::string_view name) const { return source_(name); }

 private:
  Source source_;
};

}  // namespace morvane::core
