#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvane::core {

std::size_t default_thread_count() {
  // hardware_concurrency may report 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

Runtime::Runtime(std::size_t threads) : pool_(threads), blocking_(threads) {}

// The pool's own destructor stops it: work still queued is dropped rather than
// waited for, so a stuck task cannot hang shutdown. Call join() to finish it.
Runtime::~Runtime() = default;

asio::thread_pool::executor_type Runtime::executor() { return pool_.get_executor(); }

void Runtime::join() {
  pool_.join();
  blocking_.join();
}

Task<void> sleep_for(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (AsyncMutex* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
}

template <class Handler>
void AsyncMutex::enqueue(Handler&& handler) {
  std::unique_lock state(state_mutex_);
  if (locked_) {
    // Stored is a call that posts the handler, not the bare handler: only
    // here is its executor known by its own type, and a type-erased executor
    // cannot be asked never to run the handler inline.
    waiters_.emplace_back(
        [handler = std::forward<Handler>(handler)]() mutable { detail::resume_later(std::move(handler)); });
    return;
  }
  // Released between lock()'s first look and now. The lock is this caller's,
  // but a handler must not run inside its own initiation.
  locked_ = true;
  state.unlock();
  detail::resume_later(std::forward<Handler>(handler));
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  bool was_free = false;
  {
    std::lock_guard state(state_mutex_);
    was_free = !std::exchange(locked_, true);
  }
  if (!was_free) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
  }
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::unique_lock state(state_mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // locked_ stays true: ownership passes straight to the oldest waiter, so a
  // caller arriving before it resumes cannot overtake it.
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  state.unlock();
  std::move(next)();
}

}  // namespace morvane::core
