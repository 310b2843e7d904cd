#include "core/memory.hpp"

#include <malloc.h>

namespace morvane::core {

void give_back_memory() { malloc_trim(0); }

}  // namespace morvane::core
