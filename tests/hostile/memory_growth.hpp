#pragma once
// How far the process's resident memory rose over a stretch of a test.

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>

namespace morvane::test {

// From construction on: the peak resident size (VmHWM, reset through
// /proc/self/clear_refs so that earlier cases do not count) less the
// resident size at the start.
class MemoryGrowth {
 public:
  MemoryGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = status_bytes("VmRSS:");
  }

  std::size_t peak() const {
    const std::size_t peak = status_bytes("VmHWM:");
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  static std::size_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string name; status >> name;) {
      std::size_t kilobytes = 0;
      if (name == field && status >> kilobytes) return kilobytes * 1024;
      status.ignore(4096, '\n');
    }
    throw std::runtime_error("no " + field + " in /proc/self/status");
  }

  std::size_t start_ = 0;
};

}  // namespace morvane::test
