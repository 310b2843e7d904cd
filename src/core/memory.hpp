#pragma once

namespace morvane::core {

// Hands the heap's free memory back to the system. The allocator keeps what
// a large answer leaves behind for later use; after a rare large answer that
// is only waste.
void give_back_memory();

}  // namespace morvane::core
