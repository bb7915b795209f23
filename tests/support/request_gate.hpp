#pragma once
// A gate for the fake GitHub's routes: a held route keeps every request it receives waiting until the
// test opens the gate, so a test can see what still works while the network does not answer.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "support/fake_github.hpp"

namespace quillbox::testing {

class RequestGate {
 public:
  RequestGate() = default;
  /// Opens the gate: a server must not be stopped while a handler still waits here.
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  /// `answer` for each request, once the gate is open.
  [[nodiscard]] FakeHandler hold(FakeHandler answer);
  [[nodiscard]] FakeHandler hold(FakeResponse answer);

  /// Waits until `count` requests are waiting at the gate at once; false when that did not happen
  /// within `limit` (a guard against a test that would hang, not a measure of speed).
  [[nodiscard]] bool wait_for_waiting(std::size_t count, std::chrono::milliseconds limit);
  /// Requests waiting at the gate now.
  [[nodiscard]] std::size_t waiting() const;
  /// Lets every waiting and later request through.
  void open();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t waiting_ = 0;
  bool open_ = false;
};

}  // namespace quillbox::testing
