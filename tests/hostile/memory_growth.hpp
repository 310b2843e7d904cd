#pragma once
// How far the process's memory rose over a stretch of a test: its resident
// size, or the heap in use while some work ran.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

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

// What the heap holds in use. The sanitizer's own count leaves out the freed
// memory it keeps in quarantine, which the resident size shows: work that
// allocates and frees far more than it keeps is measured by this count.
inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The most the heap held in use while `work` ran, above what it held before,
// sampled every millisecond.
template <class Work>
std::size_t peak_heap_growth(Work work) {
  const std::size_t before = heap_in_use();
  std::atomic<std::size_t> peak = before;
  std::atomic<bool> done = false;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), heap_in_use());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done = true;
  sampler.join();
  const std::size_t most = std::max(peak.load(), heap_in_use());
  return most > before ? most - before : 0;
}

}  // namespace morvane::test
