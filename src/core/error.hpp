#pragma once

#include <stdexcept>
#include <string>

namespace morvane::core {

// A failure whose text is meant for the caller as it stands (it may reach the
// page as a command's error text).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace morvane::core
