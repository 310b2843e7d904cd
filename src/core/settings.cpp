#include "core/settings.hpp"

#include <cstdlib>

namespace morvane::core {

Settings Settings::environment() {
  return Settings([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace morvane::core
