#pragma once
// Splitting one large text pass over a few threads without starting them
// for each pass.

#include <cstddef>
#include <functional>

namespace morvane::core {

// Runs work(0) to work(count - 1) on the calling thread and on up to
// `most_threads - 1` helper threads that are kept for the next call:
// starting threads for each call costs more than reading a few megabytes.
// Items are taken in order as threads free up. A caller that finds the
// helpers busy with another call does all of its items itself. When items
// throw, the exception of the lowest such item is thrown here, after every
// item has run.
void run_in_parallel(std::size_t count, std::size_t most_threads, const std::function<void(std::size_t)>& work);

}  // namespace morvane::core
