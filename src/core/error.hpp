#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane::core {

// A failure whose text is meant for the caller as it stands (it may reach the
// page as a command's error text).
class Error : public std::runtime_error {
 public:
  // what() is read up to the first zero byte, so a zero byte in the text (one
  // from an outside peer's answer) is kept visible as U+FFFD instead.
  explicit Error(std::string_view text) : std::runtime_error(without_zero_bytes(text)) {}

 private:
  static std::string without_zero_bytes(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
      if (c == '\0') {
        kept += "\xEF\xBF\xBD";
      } else {
        kept += c;
      }
    }
    return kept;
  }
};

}  // namespace morvane::core
