#pragma once
// The one printer for the program's standard output and standard error lines.
// Printed lines are part of the program's behaviour. Printing is thread-safe,
// never throws and never blocks on a missing or closed stream.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace morvane::core::out {

// Writes `text` and a line feed to standard output.
void line(std::string_view text) noexcept;
// Writes `text` and a line feed to standard error.
void error_line(std::string_view text) noexcept;

template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // A formatting failure must not take the caller down.
  }
}

template <class... Args>
void eprint(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    error_line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

// While a Capture is alive, lines from every thread go into it instead of
// the streams. Captures do not nest.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> out_lines() const;
  std::vector<std::string> error_lines() const;
};

}  // namespace morvane::core::out
