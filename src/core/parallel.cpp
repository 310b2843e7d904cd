#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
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

class Helpers {
 public:
  ~Helpers() {
    for (auto& thread : threads_) thread.request_stop();
    wake_.notify_all();
  }

  // Runs the job with up to `helpers` of the kept threads; false when
  // another call has them.
  bool run(Job& job, std::size_t helpers) {
    const std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    start_up_to(helpers);
    {
      const std::lock_guard lock(mutex_);
      job_ = &job;
      ++generation_;
      wanted_ = std::min(helpers, threads_.size());
      joined_ = 0;
      left_ = 0;
    }
    wake_.notify_all();
    job.take();
    std::unique_lock lock(mutex_);
    // No helper may still hold the job once the call returns.
    job_ = nullptr;
    done_.wait(lock, [&] { return left_ == joined_; });
    return true;
  }

 private:
  // Threads that cannot be started leave their share to the others.
  void start_up_to(std::size_t helpers) {
    try {
      while (threads_.size() < helpers) {
        threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
      }
    } catch (const std::system_error&) {
    }
  }

  void serve(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // A helper joins each call once at most.
    for (std::size_t served = generation_;;) {
      wake_.wait(lock, stop, [&] { return job_ != nullptr && generation_ != served && joined_ < wanted_; });
      if (stop.stop_requested()) return;
      served = generation_;
      Job* const job = job_;
      ++joined_;
      lock.unlock();
      job->take();
      lock.lock();
      ++left_;
      done_.notify_all();
    }
  }

  std::mutex busy_;  // held by the call that has the helpers
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any done_;
  Job* job_ = nullptr;
  std::size_t generation_ = 0;  // calls so far
  std::size_t wanted_ = 0;
  std::size_t joined_ = 0;
  std::size_t left_ = 0;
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
