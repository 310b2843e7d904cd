#pragma once

#include <cstddef>

namespace morvane::core {

// Hands the heap's free memory back to the system when it holds much of it.
// The allocator keeps what a large answer leaves behind for later use; after
// a rare large answer that is only waste.
void give_back_memory();

// Asks the system to back the whole 2 MiB pages inside [data, data + size)
// with huge pages: filling hundreds of megabytes then costs a few hundred
// page faults instead of a hundred thousand.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace morvane::core
