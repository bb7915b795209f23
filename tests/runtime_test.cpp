#include "runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stop_token>
#include <stdexcept>
#include <string>

namespace quillbox {
namespace {

TEST(Runtime, BlockingStepsAnswerTheirValueOrTheStepFailure) {
  runtime::Runtime rt(2, 2);
  Result<int> plain = rt.run_blocking("local scanner", [] { return 7; });
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, 7);

  Result<std::string> own_error = rt.run_blocking("local scanner", []() -> Result<std::string> {
    return fail("Workspace root is unavailable");
  });
  EXPECT_EQ(own_error.error(), "Workspace root is unavailable");

  Result<int> thrown = rt.run_blocking("workspace monitor", []() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.error(), "The workspace monitor task failed: boom");

  Result<void> done = rt.run_blocking("incremental scanner", [] {});
  EXPECT_TRUE(done.has_value());
}

TEST(Runtime, AStepPostedAfterShutdownIsCancelledNotLost) {
  runtime::Runtime rt(1, 1);
  rt.shutdown();
  Result<int> late = rt.run_blocking("local scanner", [] { return 1; });
  EXPECT_EQ(late.error(), "The local scanner task failed: task was cancelled");
}

// Many tasks that each wait for a blocking step must not starve the pool they wait on.
TEST(Runtime, ManyTasksWaitingOnStepsFinish) {
  std::atomic<int> finished = 0;
  {
    runtime::Runtime rt(2, 2);
    for (int i = 0; i < 64; ++i) {
      rt.spawn([&rt, &finished] {
        auto r = rt.run_blocking("local scanner", [] { return 1; });
        if (r && *r == 1) finished.fetch_add(1);
      });
    }
    rt.shutdown();
  }
  EXPECT_EQ(finished.load(), 64);
}

// Network tasks wait on peers that may never answer: however many of them wait, async tasks still
// run, and each waiting network task has a thread of its own below the cap.
TEST(Runtime, NetworkTasksHoldNeitherTheAsyncWorkersNorEachOther) {
  runtime::Runtime rt(1, 1, 8);
  constexpr int kWaiting = 6;
  std::latch all_started(kWaiting);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished = 0;
  for (int i = 0; i < kWaiting; ++i) {
    ASSERT_TRUE(rt.spawn_network([&, released] {
      all_started.count_down();
      released.wait();
      finished.fetch_add(1);
    }));
  }
  // Only possible when the six run side by side.
  all_started.wait();

  std::promise<int> local;
  auto local_answer = local.get_future();
  ASSERT_TRUE(rt.spawn([&] { local.set_value(*rt.run_blocking("local scanner", [] { return 3; })); }));
  EXPECT_EQ(local_answer.get(), 3);
  EXPECT_EQ(finished.load(), 0);

  release.set_value();
  rt.shutdown();
  EXPECT_EQ(finished.load(), kWaiting);
  EXPECT_FALSE(rt.spawn_network([] {}));
}

TEST(Runtime, ShutdownRaisesTheStopTokenOfNetworkTasksOnly) {
  EXPECT_FALSE(runtime::task_stop_token().stop_possible());
  runtime::Runtime rt(1, 1, 2);
  std::promise<bool> async_token;
  rt.spawn([&] { async_token.set_value(runtime::task_stop_token().stop_possible()); });
  EXPECT_FALSE(async_token.get_future().get());

  std::promise<void> waiting;
  bool stopped = false;
  rt.spawn_network([&] {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    waiting.set_value();
    // Without the stop this would wait for ever.
    stopped = wake.wait(lock, runtime::task_stop_token(), [] { return false; }) == false &&
              runtime::task_stop_token().stop_requested();
  });
  waiting.get_future().wait();
  rt.shutdown();
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace quillbox
