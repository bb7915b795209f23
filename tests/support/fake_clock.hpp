#pragma once
// A clock for the watcher that only moves when the test says so. Threads that wait on it are
// woken by `advance`; `await_sleeper` lets a test see that a thread has gone back to waiting (and
// until when), which shows that it took no action at the current time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "watcher.hpp"

namespace quillbox::testing {

class FakeClock final : public watcher::Clock {
 public:
  time_point now() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) override;

  /// Moves time forward and wakes every sleeper. Not to be called while a sleeper's owner is being
  /// destroyed on another thread.
  void advance(std::chrono::milliseconds step);

  /// Waits (at most 10 real seconds, scaled to the build) until some thread sleeps on this clock with exactly this
  /// deadline (time_point::max() for an unlimited wait) since the last `advance`.
  [[nodiscard]] bool await_sleeper(time_point deadline);
  /// The same for any deadline.
  [[nodiscard]] bool await_any_sleeper();

 private:
  struct Sleeper {
    std::uint64_t ticket;
    std::mutex* mutex;
    std::condition_variable* cv;
    time_point deadline;
  };
  mutable std::mutex mutex_;
  std::condition_variable registered_;
  time_point now_ = time_point{} + std::chrono::hours(1);
  std::uint64_t next_ticket_ = 0;
  std::vector<Sleeper> sleepers_;
};

}  // namespace quillbox::testing
