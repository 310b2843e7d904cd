/*
 * Reads settings from the process environment and parses those that must be positive whole
 * numbers, with unset and empty both counting as absent.
 */
#include "core/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"

namespace morvane::core {

Settings Settings::environment() {
  return Settings([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminating null, which a string_view does not promise, hence the temporary
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::optional<std::uint64_t> whole_number_setting(const Settings& settings, std::string_view name,
                                                  std::string_view unit, std::uint64_t max) {
  const auto setting = settings.get(name);
  if (!setting || setting->empty()) return std::nullopt;
  std::uint64_t number = 0;
  const char* const end = setting->data() + setting->size();
  // from_chars stops at the first non-digit without an error, so "30s" is caught by stop != end; a
  // sign or leading blank, or a value past 64 bits, sets error.
  if (const auto [stop, error] = std::from_chars(setting->data(), end, number);
      error != std::errc() || stop != end || number == 0 || number > max) {
    throw Error(fmt::format("{} must be a whole number of {}, 1 or more", name, unit));
  }
  return number;
}

}  // namespace morvane::core
