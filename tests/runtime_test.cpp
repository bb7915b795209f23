#include "runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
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

}  // namespace
}  // namespace quillbox
