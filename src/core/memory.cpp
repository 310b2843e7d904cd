#include "core/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace morvane::core {

void give_back_memory() {
  // Trimming walks the whole heap; below this much free memory it is not worth it.
  constexpr std::size_t kWorthTrimming = std::size_t{16} << 20;
  if (mallinfo2().fordblks >= kWorthTrimming) malloc_trim(0);
}

void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  // Only a hint: where the system says no, small pages serve as before.
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace morvane::core
