#include "core/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace morvane::core {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::ThrowsMessage;

// Lets every handler already queued on the pool run before this coroutine
// goes on; on a one-thread pool that makes the order of events exact.
Task<void> let_queued_work_run() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

template <class T>
std::future<T> spawn(Runtime& runtime, Task<T> task) {
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
}

Task<void> lock_and_record(AsyncMutex& mutex, std::string name, std::vector<std::string>& order) {
  auto guard = co_await mutex.lock();
  order.push_back(std::move(name));
}

TEST(Runtime, RunHandsBackTheTaskResultFromAPoolThreadOrRethrowsItsException) {
  Runtime runtime(2);

  const auto [value, thread] = runtime.run([]() -> Task<std::pair<int, std::thread::id>> {
    co_return std::pair{42, std::this_thread::get_id()};
  }());
  EXPECT_EQ(value, 42);
  EXPECT_NE(thread, std::this_thread::get_id()) << "the caller's thread must never run a task body";

  EXPECT_THAT([&] { runtime.run([]() -> Task<void> { throw std::runtime_error("task failed"); }()); },
              ThrowsMessage<std::runtime_error>(HasSubstr("task failed")));
}

TEST(Runtime, JoinFinishesQueuedAndSleepingWorkFirst) {
  constexpr int tasks = 20;
  Runtime runtime(2);
  std::atomic<int> finished{0};
  for (int i = 0; i < tasks; ++i) {
    asio::co_spawn(
        runtime.executor(),
        [&finished]() -> Task<void> {
          co_await sleep_for(2ms);
          ++finished;
        },
        asio::detached);
  }
  runtime.join();
  EXPECT_EQ(finished, tasks);
}

Task<void> sleeper(asio::thread_pool::executor_type pool, std::vector<std::string>& events, std::string name,
                   Duration duration) {
  const auto started = std::chrono::steady_clock::now();
  events.push_back(name + " starts");
  co_await sleep_for(duration);
  EXPECT_GE(std::chrono::steady_clock::now() - started, duration) << name << " woke early";
  EXPECT_TRUE(pool.running_in_this_thread()) << name << " resumed off its own executor";
  events.push_back(name + " ends");
}

TEST(SleepFor, TwoSleepsOverlapOnAOneThreadPool) {
  Runtime runtime(1);
  std::vector<std::string> events;  // touched only by the pool's one thread

  auto slow = spawn(runtime, sleeper(runtime.executor(), events, "slow", 200ms));
  auto quick = spawn(runtime, sleeper(runtime.executor(), events, "quick", 1ms));
  slow.get();
  quick.get();

  // A sleep that held the thread would give: slow starts, slow ends, quick starts, quick ends.
  EXPECT_THAT(events, ElementsAre("slow starts", "quick starts", "quick ends", "slow ends"));
}

// Blocking work that waits for a task on the one I/O thread: it can end only
// if that thread is free while the work runs.
TEST(Blocking, WorkRunsBesideTheIoThreadAndHandsBackItsResultOrException) {
  Runtime runtime(1);
  std::promise<void> io_ran;
  auto io_done = io_ran.get_future();
  const auto io_thread = runtime.run([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());

  const auto result = runtime.run([&]() -> Task<std::pair<int, bool>> {
    asio::co_spawn(
        runtime.executor(),
        [&]() -> Task<void> {
          io_ran.set_value();
          co_return;
        },
        asio::detached);
    auto work = runtime.blocking([&] {
      const bool free = io_done.wait_for(30s) == std::future_status::ready;
      return std::pair{std::this_thread::get_id() == io_thread ? 0 : 42, free};
    });
    const auto answer = co_await std::move(work);
    EXPECT_EQ(std::this_thread::get_id(), io_thread);  // resumed on its own executor
    co_return answer;
  }());
  EXPECT_EQ(result, std::pair(42, true));

  EXPECT_THAT([&] { runtime.run(runtime.blocking([]() -> int { throw std::runtime_error("disk I/O error"); })); },
              ThrowsMessage<std::runtime_error>(HasSubstr("disk I/O error")));
}

Task<void> ask_for_lock(AsyncMutex& mutex, int id, Duration delay, std::vector<int>& asked, std::vector<int>& served) {
  co_await sleep_for(delay);
  asked.push_back(id);
  auto guard = co_await mutex.lock();
  served.push_back(id);
  // Holds the lock across a suspension, so the waiters behind stay queued.
  co_await sleep_for(1ms);
}

Task<void> hold_until_all_asked(AsyncMutex& mutex, const std::vector<int>& asked, std::size_t count,
                                const std::vector<int>& served) {
  auto guard = co_await mutex.lock();
  while (asked.size() < count) co_await sleep_for(1ms);
  EXPECT_TRUE(served.empty()) << "a waiter got the lock while it was held";
}

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyAskedOnAOneThreadPool) {
  // One thread: a waiter that held it would leave the holder unable to resume.
  Runtime runtime(1);
  AsyncMutex mutex;
  std::vector<int> asked;  // both touched only by the pool's one thread
  std::vector<int> served;
  // Different delays make the order of asking differ from the order of spawning.
  const std::vector<Duration> delays{3ms, 0ms, 4ms, 1ms, 2ms};

  auto holder = spawn(runtime, hold_until_all_asked(mutex, asked, delays.size(), served));
  std::vector<std::future<void>> waiters;
  for (int id = 0; id < static_cast<int>(delays.size()); ++id) {
    waiters.push_back(spawn(runtime, ask_for_lock(mutex, id, delays[id], asked, served)));
  }
  holder.get();
  for (auto& waiter : waiters) waiter.get();

  EXPECT_EQ(asked.size(), delays.size());
  EXPECT_EQ(served, asked);
}

TEST(AsyncMutex, UnlockHandsTheLockToTheOldestWaiterAheadOfNewCallersWithoutRunningIt) {
  Runtime runtime(1);
  AsyncMutex mutex;
  std::vector<std::string> order;
  std::future<void> waiter;

  runtime.run([&]() -> Task<void> {
    auto guard = co_await mutex.lock();
    waiter = spawn(runtime, lock_and_record(mutex, "waiter", order));
    co_await let_queued_work_run();

    guard.unlock();
    EXPECT_TRUE(order.empty()) << "unlock resumed the waiter inline";
    // Asks again before the waiter has resumed: it must not overtake it.
    co_await lock_and_record(mutex, "newcomer", order);
  }());
  waiter.get();

  EXPECT_THAT(order, ElementsAre("waiter", "newcomer"));
}

Task<void> fail_while_holding(AsyncMutex& mutex) {
  auto guard = co_await mutex.lock();
  co_await let_queued_work_run();
  throw std::runtime_error("holder failed");
}

TEST(AsyncMutex, GuardReleasesWhenItsHolderThrows) {
  Runtime runtime(1);
  AsyncMutex mutex;
  std::vector<std::string> order;

  auto holder = spawn(runtime, fail_while_holding(mutex));
  auto waiter = spawn(runtime, lock_and_record(mutex, "waiter", order));

  EXPECT_THROW(holder.get(), std::runtime_error);
  waiter.get();  // never finishes if the failed holder kept the lock
  runtime.run(lock_and_record(mutex, "after", order));
  EXPECT_THAT(order, ElementsAre("waiter", "after"));
}

TEST(AsyncMutex, MovingAGuardTransfersOwnership) {
  Runtime runtime(1);
  AsyncMutex mutex;
  std::vector<std::string> order;
  std::future<void> waiter;
  std::future<void> other_waiter;

  runtime.run([&]() -> Task<void> {
    auto first = co_await mutex.lock();
    waiter = spawn(runtime, lock_and_record(mutex, "waiter", order));
    co_await let_queued_work_run();

    AsyncMutex::Guard moved(std::move(first));
    first.unlock();
    EXPECT_FALSE(first.owns_lock());
    EXPECT_TRUE(moved.owns_lock());

    AsyncMutex other;
    auto assigned = co_await other.lock();
    other_waiter = spawn(runtime, lock_and_record(other, "other waiter", order));
    co_await let_queued_work_run();
    assigned = std::move(moved);  // lets `other` go and takes over `mutex`
    co_await let_queued_work_run();
    EXPECT_THAT(order, ElementsAre("other waiter")) << "assignment kept the old lock or moving released the new one";

    assigned.unlock();
    co_await let_queued_work_run();
    EXPECT_THAT(order, ElementsAre("other waiter", "waiter"));
  }());
  waiter.get();
  other_waiter.get();
}

TEST(AsyncMutex, KeepsOneHolderAtATimeAcrossManyThreads) {
  constexpr int tasks = 32;
  constexpr int rounds = 20;
  Runtime runtime(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  int counter = 0;  // guarded by `mutex` alone

  auto worker = [&]() -> Task<void> {
    for (int round = 0; round < rounds; ++round) {
      auto guard = co_await mutex.lock();
      if (++inside > 1) overlapped = true;
      const int seen = counter;
      co_await let_queued_work_run();
      counter = seen + 1;
      --inside;
    }
  };
  std::vector<std::future<void>> workers;
  for (int i = 0; i < tasks; ++i) workers.push_back(spawn(runtime, worker()));
  for (auto& w : workers) w.get();

  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, tasks * rounds);
}

// A producer and a consumer on different threads: every item arrives once,
// in order; the producer never gets more than the capacity ahead; after
// close() the consumer gets what is left, then none.
TEST(AsyncQueue, CarriesItemsInOrderAndHoldsTheProducerBackWhenFull) {
  constexpr int items = 500;
  constexpr std::size_t capacity = 3;
  Runtime runtime(4);
  AsyncQueue<std::vector<int>> queue(capacity);
  std::atomic<int> pushed{0};
  std::atomic<int> popped{0};
  std::atomic<int> most_ahead{0};

  auto producer = [&]() -> Task<void> {
    for (int i = 0; i < items; ++i) {
      std::vector<int> item{i};
      co_await queue.push(std::move(item));
      const int ahead = ++pushed - popped;
      if (ahead > most_ahead) most_ahead = ahead;
      if (i % 7 == 0) co_await let_queued_work_run();
    }
    queue.close();
  };
  std::vector<int> received;
  auto consumer = [&]() -> Task<void> {
    while (auto item = co_await queue.pop()) {
      received.insert(received.end(), item->begin(), item->end());
      ++popped;
      if (received.size() % 5 == 0) co_await sleep_for(1ms);
    }
  };
  auto consumed = spawn(runtime, consumer());
  auto produced = spawn(runtime, producer());
  produced.get();
  consumed.get();

  ASSERT_EQ(received.size(), static_cast<std::size_t>(items));
  for (int i = 0; i < items; ++i) ASSERT_EQ(received[i], i);
  // Counted after the push returned, so a pop may have made room meanwhile.
  EXPECT_LE(most_ahead, static_cast<int>(capacity) + 1);

  // Closed: a push drops its item; a pop waits for nothing.
  runtime.run([&]() -> Task<void> {
    std::vector<int> item{1};
    co_await queue.push(std::move(item));
  }());
  EXPECT_EQ(runtime.run([&]() -> Task<std::optional<std::vector<int>>> { co_return co_await queue.pop(); }()),
            std::nullopt);
}

TEST(AsyncOnce, ConcurrentFirstCallersShareOneInitialisation) {
  constexpr int callers = 8;
  Runtime runtime(1);
  AsyncOnce<std::string> cell;
  int arrived = 0;  // both touched only by the pool's one thread
  int runs = 0;

  auto init = [&]() -> Task<std::string> {
    ++runs;
    // Finishes only once every caller is inside get_or_init, so all of them overlap this run.
    while (arrived < callers) co_await sleep_for(1ms);
    co_return "value";
  };
  auto call = [&]() -> Task<std::string> {
    ++arrived;
    co_return co_await cell.get_or_init(init);
  };

  EXPECT_EQ(cell.get(), std::nullopt);
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < callers; ++i) results.push_back(spawn(runtime, call()));
  std::vector<std::string> values;
  for (auto& result : results) values.push_back(result.get());

  EXPECT_EQ(runs, 1);
  EXPECT_THAT(values, Each(std::string("value")));
  EXPECT_THAT(cell.get(), Optional(std::string("value")));
  EXPECT_EQ(runtime.run(cell.get_or_init(init)), "value");
  EXPECT_EQ(runs, 1) << "a filled cell ran its initialisation again";
}

TEST(AsyncOnce, FailedInitialisationReachesItsCallerAndTheNextCallerRetries) {
  Runtime runtime(1);
  AsyncOnce<int> cell;
  int arrived = 0;  // both touched only by the pool's one thread
  std::vector<std::string> runs;

  auto call = [&](std::string name) -> Task<int> {
    ++arrived;
    // Named, not a temporary inside the co_await: g++ 12 copies such a
    // closure bitwise, and its std::string capture is then freed wrongly.
    auto init = [&, name]() -> Task<int> {
      runs.push_back(name);
      // The other caller is waiting before the first attempt ends.
      while (arrived < 2) co_await sleep_for(1ms);
      if (runs.size() == 1) throw std::runtime_error("first attempt failed");
      co_return 7;
    };
    co_return co_await cell.get_or_init(init);
  };

  auto first = spawn(runtime, call("first"));
  auto second = spawn(runtime, call("second"));

  EXPECT_THAT([&] { first.get(); }, ThrowsMessage<std::runtime_error>(HasSubstr("first attempt failed")));
  EXPECT_EQ(second.get(), 7);
  EXPECT_THAT(runs, ElementsAre("first", "second"));
  EXPECT_THAT(cell.get(), Optional(7));
}

}  // namespace
}  // namespace morvane::core
