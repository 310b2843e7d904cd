#include "core/parallel.hpp"

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvane::core {
namespace {

using ::testing::Each;
using ::testing::ThrowsMessage;

// Every item runs exactly once, however many threads are allowed, and the
// call returns only after the last one.
TEST(RunInParallel, RunsEveryItemOnceBeforeReturning) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}, std::size_t{64}}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{200}}) {
      std::vector<std::atomic<int>> runs(count);
      run_in_parallel(count, threads, [&](std::size_t item) {
        std::this_thread::yield();
        ++runs[item];
      });
      for (std::size_t item = 0; item < count; ++item) {
        EXPECT_EQ(runs[item].load(), 1) << "item " << item << " of " << count << " on " << threads << " threads";
      }
    }
  }
}

TEST(RunInParallel, ThrowsTheLowestFailingItemsErrorAfterEveryItemRan) {
  std::atomic<int> ran{0};
  const auto call = [&] {
    run_in_parallel(40, 8, [&](std::size_t item) {
      ++ran;
      if (item == 7 || item == 30) throw std::runtime_error("item " + std::to_string(item));
    });
  };
  EXPECT_THAT(call, ThrowsMessage<std::runtime_error>("item 7"));
  EXPECT_EQ(ran.load(), 40);
}

// Callers on several threads at once: those that find the kept threads busy
// do their items themselves, and no call sees another's items.
TEST(RunInParallel, CallsAtTheSameTimeEachRunTheirOwnItems) {
  constexpr int kCallers = 6;
  constexpr int kCalls = 50;
  std::vector<int> wrong(kCallers, 0);
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      for (int call = 0; call < kCalls; ++call) {
        std::vector<int> seen(17, -1);
        run_in_parallel(seen.size(), 4, [&](std::size_t item) { seen[item] = caller; });
        for (const int who : seen) wrong[caller] += who != caller;
      }
    });
  }
  for (auto& thread : callers) thread.join();
  EXPECT_THAT(wrong, Each(0));
}

}  // namespace
}  // namespace morvane::core
