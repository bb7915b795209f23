/*
 * Replaces real waiting with a list of sleepers: wait_until registers the caller and blocks,
 * advance moves the time and wakes those registered, and the await functions watch the list. The
 * clock's own mutex_ guards time and list, separately from the mutex each sleeper brings.
 */
#include "support/fake_clock.hpp"

#include <algorithm>

#include "support/slowdown.hpp"

namespace quillbox::testing {

FakeClock::time_point FakeClock::now() const {
  std::lock_guard guard(mutex_);
  return now_;
}

void FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard guard(mutex_);
    if (now_ >= deadline) return;
    ticket = ++next_ticket_;
    // The caller still holds its lock here, so advance cannot take that mutex and notify before
    // cv.wait has released it.
    sleepers_.push_back({ticket, lock.mutex(), &cv, deadline});
    registered_.notify_all();
  }
  cv.wait(lock);
  std::lock_guard guard(mutex_);
  // After advance the entry is already gone; this removes it when something else woke the thread.
  std::erase_if(sleepers_, [&](const Sleeper& sleeper) { return sleeper.ticket == ticket; });
}

void FakeClock::advance(std::chrono::milliseconds step) {
  std::vector<Sleeper> woken;
  {
    std::lock_guard guard(mutex_);
    now_ += step;
    // Even sleepers whose deadline lies ahead are taken out and woken, so a later entry proves a
    // new wait.
    woken.swap(sleepers_);
  }
  // mutex_ is released first: wait_until locks the sleeper's mutex and then mutex_, and the
  // opposite order here could deadlock.
  for (const auto& sleeper : woken) {
    std::lock_guard guard(*sleeper.mutex);
    sleeper.cv->notify_all();
  }
}

bool FakeClock::await_sleeper(time_point deadline) {
  std::unique_lock guard(mutex_);
  return registered_.wait_for(guard, scaled(std::chrono::seconds(10)), [&] {
    return std::any_of(sleepers_.begin(), sleepers_.end(),
                       [&](const Sleeper& sleeper) { return sleeper.deadline == deadline; });
  });
}

bool FakeClock::await_any_sleeper() {
  std::unique_lock guard(mutex_);
  return registered_.wait_for(guard, scaled(std::chrono::seconds(10)), [&] { return !sleepers_.empty(); });
}

}  // namespace quillbox::testing
