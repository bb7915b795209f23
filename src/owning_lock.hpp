#pragma once
// Locks that own their data: the only way to reach the value is to take the lock.
//
// Each lock carries the fixed text that names it ("The project catalog lock is unavailable").
// A holder that fails while holding the lock exclusively (an exception leaves its function)
// leaves the value possibly half-changed; the lock then becomes unusable for good, and every
// later taker gets the text as its error instead of the value. Nothing aborts. Shared (read)
// holders cannot change the value, so their failure does not make the lock unusable.
//
// The functions given to `read`, `write` and `lock` run with the lock held and must not take
// another lock of the same object. Callers copy what they need out of the value; no reference
// into it leaves the lock.
#include "result.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace quillbox {

namespace detail {
/// Calls `f(args...)` and wraps a plain answer into a Result; a Result answer passes as it is.
template <class F, class... Args>
auto call_as_result(F& f, Args&... args) -> typename AsResult<std::invoke_result_t<F&, Args&...>>::type {
  using R = std::invoke_result_t<F&, Args&...>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(f, args...);
    return {};
  } else {
    return std::invoke(f, args...);
  }
}

/// Marks a lock unusable when an exception leaves the exclusive section it guards.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>& poisoned) : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_.store(true);
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  std::atomic<bool>& poisoned_;
  int exceptions_;
};
/// Runs `f(value)` for a holder of an exclusive lock: refused with `unusable_text` once the lock is
/// unusable, and making it unusable when an exception leaves `f`.
template <class F, class T>
auto run_exclusive(std::atomic<bool>& poisoned, const std::string& unusable_text, F& f, T& value) {
  using Out = decltype(call_as_result(f, value));
  if (poisoned.load()) return Out(fail(unusable_text));
  PoisonOnUnwind guard(poisoned);
  return call_as_result(f, value);
}
}  // namespace detail

/// A reader-writer lock that owns a value of type T.
template <class T>
class SharedOwningLock {
 public:
  SharedOwningLock(T value, std::string unusable_text)
      : value_(std::move(value)), unusable_text_(std::move(unusable_text)) {}

  /// Runs `f(const T&)` under the shared lock; its answer (plain or Result) comes back as a Result.
  template <class F>
  [[nodiscard]] auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    using Out = decltype(detail::call_as_result(f, std::as_const(value_)));
    if (poisoned_.load()) return Out(fail(unusable_text_));
    return detail::call_as_result(f, std::as_const(value_));
  }

  /// Runs `f(T&)` under the exclusive lock. An exception leaving `f` makes the lock unusable.
  template <class F>
  [[nodiscard]] auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return detail::run_exclusive(poisoned_, unusable_text_, f, value_);
  }

  /// A copy of the value.
  [[nodiscard]] Result<T> copy() const {
    return read([](const T& value) { return value; });
  }

  const std::string& unusable_text() const { return unusable_text_; }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
  std::atomic<bool> poisoned_{false};
  std::string unusable_text_;
};

/// A mutex that owns a value of type T.
template <class T>
class OwningMutex {
 public:
  OwningMutex(T value, std::string unusable_text) : value_(std::move(value)), unusable_text_(std::move(unusable_text)) {}

  /// Runs `f(T&)` under the mutex. An exception leaving `f` makes the mutex unusable.
  template <class F>
  [[nodiscard]] auto lock(F&& f) {
    std::unique_lock lock(mutex_);
    return detail::run_exclusive(poisoned_, unusable_text_, f, value_);
  }

  const std::string& unusable_text() const { return unusable_text_; }

 private:
  std::mutex mutex_;
  T value_;
  std::atomic<bool> poisoned_{false};
  std::string unusable_text_;
};

}  // namespace quillbox
