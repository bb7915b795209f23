/*
 * Holds request handlers on a condition variable until `open` is called, and counts them in
 * `waiting_` under the same mutex.
 */
#include "support/request_gate.hpp"

namespace quillbox::testing {

RequestGate::~RequestGate() { open(); }

FakeHandler RequestGate::hold(FakeHandler answer) {
  return [this, answer = std::move(answer)](const FakeRequest& request) {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      // Tests in `wait_for_waiting` and held handlers share `changed_`, so all are woken and each
      // checks its own condition.
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --waiting_;
    }
    // The lock is released by now, so released requests can be answered in parallel.
    return answer(request);
  };
}

FakeHandler RequestGate::hold(FakeResponse answer) {
  return hold([answer = std::move(answer)](const FakeRequest&) { return answer; });
}

bool RequestGate::wait_for_waiting(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
}

std::size_t RequestGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void RequestGate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

}  // namespace quillbox::testing
