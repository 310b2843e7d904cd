#pragma once
// The asynchronous runtime: one thread pool running C++20 coroutines, a FIFO
// asynchronous lock, a once-only asynchronous cell, timers and the one value
// that holds every pause and time-out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace morvane::core {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

using Duration = std::chrono::milliseconds;

// Every pause and time-out of the program: the specified values by default;
// tests hand shorter ones to the code they run.
struct Timing {
  Duration tally_status_timeout{std::chrono::seconds(3)};
  Duration tally_small_request_timeout{std::chrono::seconds(30)};
  Duration tally_large_request_timeout{std::chrono::seconds(60)};
  // The longest silence in a report's or a table export's answer, its start
  // included: Tally may work on a large export for minutes before its first
  // byte (MORVANE_TALLY_IDLE_TIMEOUT).
  Duration tally_idle_timeout{std::chrono::seconds(600)};
  Duration tally_retry_pause{std::chrono::seconds(2)};
  Duration table_pause{std::chrono::seconds(1)};
  Duration failed_table_pause{std::chrono::seconds(3)};
  Duration analytics_probe_timeout{std::chrono::seconds(5)};
  Duration analytics_request_timeout{std::chrono::seconds(60)};
  Duration analytics_round_pause{std::chrono::seconds(2)};
  Duration analytics_batch_pause{std::chrono::milliseconds(100)};
  // From sending a request to the AI service until its whole answer is read.
  Duration ai_request_timeout{std::chrono::seconds(60)};
};

// Number of pool workers: one per processor core (at least one).
std::size_t default_thread_count();

// The thread pool that runs every command task and the start-up task, and a
// second pool for blocking work (SQLite statements, large text passes), so
// that such work never stalls the tasks waiting on the network.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = default_thread_count());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type executor();

  // Runs `work` on the blocking pool; the awaiting coroutine resumes on its
  // own executor with work's result, or its exception. The caller stays
  // suspended meanwhile, so what it holds (a lock) stays held and `work` may
  // refer to the caller's locals.
  template <class F>
  Task<std::invoke_result_t<F&>> blocking(F work) {
    return asio::co_spawn(blocking_.get_executor(), call(std::move(work)), asio::use_awaitable);
  }

  // Runs `task` on the pool and blocks the calling (non-pool) thread until it
  // ends; its exception, if any, is rethrown here.
  template <class T>
  T run(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(executor(), std::move(task), asio::use_future).get();
    } else {
      // The future's value must be default-constructible; the result may not be.
      return *asio::co_spawn(executor(), optional_result(std::move(task)), asio::use_future).get();
    }
  }

  // Stops accepting work once queued work is done and joins the workers.
  void join();

 private:
  template <class T>
  static Task<std::optional<T>> optional_result(Task<T> task) {
    co_return co_await std::move(task);
  }

  template <class F>
  static Task<std::invoke_result_t<F&>> call(F work) {
    co_return work();
  }

  asio::thread_pool pool_;
  asio::thread_pool blocking_;
};

// An asynchronous pause on the current executor; holds no thread.
Task<void> sleep_for(Duration duration);

// A FIFO asynchronous mutual-exclusion lock. Waiting holds no thread;
// unlocking hands ownership straight to the oldest waiter. Not re-entrant.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Releases early; a no-op when already released.
    void unlock();
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits, without a time-out, until the lock is this caller's.
  Task<Guard> lock();

 private:
  using Waiter = asio::any_completion_handler<void()>;

  template <class Handler>
  void enqueue(Handler&& handler);
  void unlock();

  std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

namespace detail {

// Resumes a suspended coroutine through its own executor's queue, never
// inline: code that releases a waiter must not run the waiter's code.
template <class Handler>
void resume_later(Handler handler) {
  const auto executor = asio::get_associated_executor(handler);
  asio::post(executor, std::move(handler));
}

}  // namespace detail

// A bounded first-in first-out queue between coroutines: push() waits while
// it is full, pop() while it is empty, holding no thread. After close(),
// pop() gives what is left and then none, and push() drops its item.
template <class T>
class AsyncQueue {
 public:
  explicit AsyncQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  Task<void> push(T item) {
    co_await wait([this] { return closed_ || items_.size() < capacity_; });
    {
      std::lock_guard state(mutex_);
      if (closed_) co_return;
      items_.push_back(std::move(item));
    }
    wake();
  }

  Task<std::optional<T>> pop() {
    co_await wait([this] { return closed_ || !items_.empty(); });
    std::optional<T> item;
    {
      std::lock_guard state(mutex_);
      if (items_.empty()) co_return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    wake();
    co_return item;
  }

  void close() {
    {
      std::lock_guard state(mutex_);
      closed_ = true;
    }
    wake();
  }

 private:
  using Waiter = asio::any_completion_handler<void()>;

  // Returns once `ready()` (called with the mutex held) holds. A wake may be
  // meant for the other side, or be overtaken: the waiter looks again.
  template <class Ready>
  Task<void> wait(Ready ready) {
    for (;;) {
      {
        std::lock_guard state(mutex_);
        if (ready()) co_return;
      }
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
          [this, &ready](auto handler) {
            std::unique_lock state(mutex_);
            if (ready()) {
              state.unlock();
              detail::resume_later(std::move(handler));
              return;
            }
            waiters_.emplace_back(
                [handler = std::move(handler)]() mutable { detail::resume_later(std::move(handler)); });
          },
          asio::use_awaitable);
    }
  }

  // Lets every waiter look again at the changed state.
  void wake() {
    std::deque<Waiter> waiters;
    {
      std::lock_guard state(mutex_);
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) std::move(waiter)();
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  std::deque<Waiter> waiters_;
};

// A once-only asynchronous cell. Concurrent first callers share one
// initialisation; when it fails the cell stays empty, the failure reaches the
// caller that ran it, and the next caller (a waiter included) tries again.
template <class T>
class AsyncOnce {
 public:
  // The value, when the cell is filled; never waits.
  std::optional<T> get() const {
    if (ready_.load(std::memory_order_acquire)) return *value_;
    return std::nullopt;
  }

  // The value, running `init` (a callable returning Task<T>) when empty.
  template <class Init>
  Task<T> get_or_init(Init init) {
    if (auto value = get()) co_return *value;
    auto permit = co_await permit_.lock();
    if (auto value = get()) co_return *value;
    value_.emplace(co_await init());
    ready_.store(true, std::memory_order_release);
    co_return *value_;
  }

 private:
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
  AsyncMutex permit_;
};

}  // namespace morvane::core
