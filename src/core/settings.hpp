#pragma once
// Named settings: the process environment in the program, a map in tests.
// Nothing here caches a value; each reader asks when the behaviour says.

#include <cstdint>
#include <functional>
#include <limits>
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

// A setting that holds a whole number from 1 up to `max`, or none when it is
// unset or empty; anything else throws core::Error("<name> must be a whole
// number of <unit>, 1 or more").
std::optional<std::uint64_t> whole_number_setting(const Settings& settings, std::string_view name,
                                                  std::string_view unit,
                                                  std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

}  // namespace morvane::core
