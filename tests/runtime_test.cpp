#include "runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
  // The cause in words, as the dispatcher also gives it: never the bare name of the exception's type.
  Result<int> starved = rt.run_blocking("local scanner", []() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(starved.error(), "The local scanner task failed: the program ran out of memory");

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

// A task waiting for its blocking step gives its async worker up: with the only async worker's
// task waiting, other tasks still run at once.
TEST(Runtime, TasksWaitingForStepsLeaveTheAsyncWorkersFree) {
  runtime::Runtime rt(1, 8);
  constexpr int kWaiting = 4;
  std::atomic<int> waiting = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished = 0;
  for (int i = 0; i < kWaiting; ++i) {
    ASSERT_TRUE(rt.spawn([&, released] {
      auto r = rt.run_blocking("local scanner", [&, released] {
        waiting.fetch_add(1);
        released.wait();
        return 1;
      });
      if (r && *r == 1) finished.fetch_add(1);
    }));
  }
  // Only possible when every task got a worker while the earlier ones waited (hang guard only).
  for (int i = 0; i < 6000 && waiting.load() < kWaiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waiting.load() < kWaiting) {
    release.set_value();  // lets the runtime's shutdown end
    FAIL() << "only " << waiting.load() << " tasks got a worker";
  }

  std::promise<int> local;
  auto local_answer = local.get_future();
  ASSERT_TRUE(rt.spawn([&] { local.set_value(7); }));
  // Hang guard only.
  ASSERT_EQ(local_answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(local_answer.get(), 7);
  EXPECT_EQ(finished.load(), 0);

  release.set_value();
  rt.shutdown();
  EXPECT_EQ(finished.load(), kWaiting);
}

TEST(Runtime, ShutdownRaisesTheStopOfEveryTaskAndStep) {
  EXPECT_FALSE(runtime::task_stop_token().stop_possible());
  runtime::Runtime rt(1, 1, 2);
  std::promise<bool> async_token;
  rt.spawn([&] { async_token.set_value(runtime::task_stop_token().stop_possible()); });
  EXPECT_TRUE(async_token.get_future().get());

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

// How many children the threads of this process have started and not reaped, the program's
// reaper aside.
std::size_t children_of_this_process() {
  const auto reaper = platform::process::reaper();
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream listed(task.path() / "children");
    for (pid_t pid; listed >> pid;) count += pid == reaper ? 0 : 1;
  }
  return count;
}

// The child processes of a step share the runtime's time without progress: once one has used it
// up, the step's budget is gone (a child that answers is not held to it). They end with its
// shutdown; the user's own programs are left running.
TEST(Runtime, ChildProcessesOfStepsAreBoundedAndEndWithTheRuntime) {
  namespace process = platform::process;
  runtime::Runtime rt(2, 2, 2, std::chrono::milliseconds(300));
  process::Command sleeper("/bin/sleep");
  sleeper.arg("600").current_dir("/");
  process::Command quick("/bin/true");
  quick.current_dir("/");
  auto timed = rt.run_blocking("local scanner", [&]() -> Result<void> {
    auto run = process::run_to_end(sleeper);
    if (run) return fail("sleep ended by itself");
    EXPECT_EQ(run.error().stage, process::RunStage::TimedOut);
    EXPECT_TRUE(process::thread_bounds().budget->used_up());
    auto next = process::run_to_end(quick);
    EXPECT_TRUE(next && next->status.success());
    return fail(run.error().message);
  });
  EXPECT_EQ(timed.error(), "sleep did not answer within 300 milliseconds in /");
  // The next step has a time limit of its own.
  auto answered = rt.run_blocking("local scanner", [&]() -> Result<void> {
    EXPECT_FALSE(process::thread_bounds().budget->used_up());
    auto run = process::run_to_end(quick);
    if (!run) return fail(run.error().message);
    return {};
  });
  EXPECT_TRUE(answered) << answered.error();

  // Two children of one step, one of them the user's own; shutdown comes while both run.
  process::Command own = sleeper;
  own.outlives_task = true;
  std::promise<pid_t> own_pid;
  std::promise<std::optional<process::RunError>> ended;
  rt.spawn([&] {
    (void)rt.run_blocking("local scanner", [&] {
      auto started = process::spawn(own);
      own_pid.set_value(started ? started->pid() : -1);
      const process::BoundsScope unlimited(process::thread_bounds().stop_only());
      auto run = process::run_to_end(sleeper);
      ended.set_value(run ? std::nullopt : std::optional(run.error()));
      // The stop left the user's program running; the test ends it.
      auto own_state = started->peek_exit();
      EXPECT_TRUE(own_state && !*own_state);
      EXPECT_TRUE(started->kill());
    });
  });
  const pid_t own_id = own_pid.get_future().get();
  ASSERT_GT(own_id, 0);
  // Hang guard only: the run's child has started too (a run asked to start after the stop is
  // refused instead, as NoChildStartsOnceTheStopIsRaised shows).
  for (int i = 0; i < 6000 && children_of_this_process() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(children_of_this_process(), 2u);
  rt.shutdown();
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto error = result.get();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->stage, process::RunStage::Stopped);
  EXPECT_EQ(error->message, "sleep was stopped because Quillbox is closing");
}

// Steps that keep starting children while the runtime shuts down: none gets a child once it has
// seen the stop raised, each then gets the closing refusal, and a run says it did not start.
TEST(Runtime, NoChildStartsOnceTheStopIsRaised) {
  namespace process = platform::process;
  runtime::Runtime rt(4, 4, 2);
  process::Command sleeper("/bin/sleep");
  sleeper.arg("600").current_dir("/");
  constexpr int kSteps = 4;
  std::latch started(kSteps);
  std::vector<std::promise<std::string>> refusals(kSteps);
  std::vector<std::promise<std::optional<process::RunError>>> runs(kSteps);
  for (int i = 0; i < kSteps; ++i) {
    rt.spawn([&, i] {
      (void)rt.run_blocking("local scanner", [&] {
        bool counted = false;
        for (;;) {
          const bool raised = process::thread_bounds().stop.stop_requested();
          auto child = process::spawn(sleeper);
          if (!child) {
            refusals[i].set_value(child.error());
            break;
          }
          EXPECT_FALSE(raised) << "a child started after its step saw the stop";
          if (!counted) started.count_down();
          counted = true;
          if (raised) {
            refusals[i].set_value("started anyway");
            break;
          }
          (void)child->kill();
          (void)child->wait();
        }
        auto run = process::run_to_end(sleeper);
        runs[i].set_value(run ? std::nullopt : std::optional(run.error()));
      });
    });
  }
  started.wait();
  rt.shutdown();
  for (int i = 0; i < kSteps; ++i) {
    EXPECT_EQ(refusals[i].get_future().get(), process::kClosing);
    auto run = runs[i].get_future().get();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->stage, process::RunStage::Stopped);
    EXPECT_EQ(run->message, "sleep was not started because Quillbox is closing");
  }
}

}  // namespace
}  // namespace quillbox
