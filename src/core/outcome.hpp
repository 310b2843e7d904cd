#pragma once
// A value or the failure that replaced it, so that callers branch on an
// awaited step instead of wrapping it in try/catch:
//
//   auto step = core::outcome(store.pool());
//   auto pool = co_await std::move(step);
//   if (!pool) throw core::Error(fmt::format("...: {}", pool.error().text()));
//
// The wrapped task is named before it is awaited: g++ 12 copies a temporary
// of a co_await expression bitwise, which frees what the wrapper owns twice.
//
// The failure keeps the original exception, so its kind (an HTTP error's
// kind, SQLite's result code) stays available through only<E>().

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/runtime.hpp"

namespace morvane::core {

class Failure {
 public:
  explicit Failure(std::exception_ptr error);

  // what() of the exception; a fault that is no std::exception gives a fixed text.
  const std::string& text() const { return text_; }
  // Whether the fault is a std::exception, and so carries a text of its own.
  bool described() const { return described_; }

  // The exception as an E, for a step that fails only that way; any other
  // fault goes on as it was thrown.
  template <class E>
  E only() const {
    try {
      std::rethrow_exception(error_);
    } catch (const E& error) {
      return error;
    }
  }

  // Whether the fault is an E (or derives from one).
  template <class E>
  bool is() const {
    try {
      std::rethrow_exception(error_);
    } catch (const E&) {
      return true;
    } catch (...) {
      return false;
    }
  }

  // Throws the fault again, as it was thrown.
  [[noreturn]] void rethrow() const { std::rethrow_exception(error_); }

 private:
  std::exception_ptr error_;
  std::string text_;
  bool described_ = false;
};

template <class T>
class Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Failure& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// The void case: success, or a failure.
template <>
class Outcome<void> {
 public:
  Outcome() = default;
  Outcome(Failure failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return !failure_.has_value(); }
  const Failure& error() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

// Runs `work` now; its result, or what it threw.
template <class F>
auto attempt(F&& work) -> Outcome<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<T>) {
      work();
      return {};
    } else {
      return Outcome<T>(work());
    }
  } catch (...) {
    return Failure(std::current_exception());
  }
}

// Awaits `task`; its result, or what it threw.
template <class T>
Task<Outcome<T>> outcome(Task<T> task) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return Outcome<void>();
    } else {
      co_return Outcome<T>(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_return Outcome<T>(Failure(error));
}

}  // namespace morvane::core
