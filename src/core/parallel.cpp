#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include "core/runtime.hpp"

namespace morvane::core {
namespace {

// One call's items, shared by the threads that take them.
struct Job {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::atomic<std::size_t> next{0};
  std::size_t failed_at = 0;
  std::exception_ptr failure;
  std::mutex failure_mutex;

  // Takes items until none is left.
  void take() {
    for (std::size_t item; (item = next.fetch_add(1)) < count;) {
      try {
        (*work)(item);
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (!failure || item < failed_at) {
          failure = std::current_exception();
          failed_at = item;
        }
      }
    }
  }
};

// Threads kept for the calls to come, all woken at once by one notification.
class Helpers {
 public:
  ~Helpers() {
    stopping_ = true;
    calls_.fetch_add(1);
    calls_.notify_all();
  }

  // Runs the job with the kept threads, started up to `wanted`; false when
  // another call has them.
  bool run(Job& job, std::size_t wanted) {
    const std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    start_up_to(wanted);
    job_ = &job;
    inside_.fetch_and(~kClosed);
    calls_.fetch_add(1);
    calls_.notify_all();
    job.take();
    // A helper that wakes from here on leaves the job alone; those inside
    // are waited for, as the job ends with this call.
    for (std::size_t inside = inside_.fetch_or(kClosed) | kClosed; inside != kClosed; inside = inside_.load()) {
      inside_.wait(inside);
    }
    return true;
  }

 private:
  static constexpr std::size_t kClosed = std::size_t{1} << 63;

  // Threads that cannot be started leave their share to the others.
  void start_up_to(std::size_t wanted) {
    try {
      while (threads_.size() < wanted) threads_.emplace_back([this, seen = calls_.load()] { serve(seen); });
    } catch (const std::system_error&) {
    }
  }

  void serve(std::size_t seen) {
    for (;;) {
      calls_.wait(seen);
      seen = calls_.load();
      if (stopping_) return;
      // A helper that wakes late, after its call ended, finds the job closed
      // (or the next call's open).
      if ((inside_.fetch_add(1) & kClosed) == 0) job_->take();
      inside_.fetch_sub(1);
      inside_.notify_all();
    }
  }

  std::mutex busy_;  // held by the call that has the helpers
  Job* job_ = nullptr;
  std::atomic<std::size_t> calls_{0};
  std::atomic<std::size_t> inside_{kClosed};  // helpers at a job, and whether it is closed
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> threads_;
};

}  // namespace

void run_in_parallel(std::size_t count, std::size_t most_threads, const std::function<void(std::size_t)>& work) {
  static Helpers helpers;
  Job job;
  job.count = count;
  job.work = &work;
  const std::size_t threads = std::min({count, most_threads, default_thread_count()});
  if (threads <= 1 || !helpers.run(job, threads - 1)) job.take();
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace morvane::core
