#pragma once
// The async runtime: two thread pools, one for command tasks and one for blocking steps.
//
// Guarantee: every asynchronous command is one task on the async pool; every blocking step a
// task puts on the blocking pool answers either its own result or "The {step} task failed:
// {error}", never an exception and never silence. A task that throws is caught at the pool
// boundary; a step that is dropped unrun (the pool stopped) answers "cancelled".
//
// Why two pools: async tasks wait for their blocking steps. If both ran on one fixed pool, a burst
// of commands could occupy every worker with waiting and leave no worker to run the steps they
// wait on. Blocking steps never wait for async tasks, so with separate pools the waits only go one
// way and cannot close a cycle.
//
// Shutdown: `shutdown` stops accepting work, lets queued tasks finish and joins every worker;
// the destructor does the same. No thread is detached.
#include "result.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillbox::runtime {

class Pool;

class Runtime {
 public:
  static constexpr std::size_t default_async_workers = 8;
  static constexpr std::size_t default_blocking_workers = 64;

  explicit Runtime(std::size_t async_workers = default_async_workers,
                   std::size_t blocking_workers = default_blocking_workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Starts one task on the async pool and returns at once; false when the runtime is shut down
  /// and the task was dropped unrun. An exception escaping `task` is logged; commands catch their
  /// own before that.
  bool spawn(std::function<void()> task);

  /// Runs `step_body` as one task of the blocking pool and waits for it.
  template <class F>
  [[nodiscard]] auto run_blocking(std::string_view step, F&& step_body) ->
      typename AsResult<std::invoke_result_t<F&>>::type {
    using R = std::invoke_result_t<F&>;
    using Out = typename AsResult<R>::type;
    auto promise = std::make_shared<std::promise<Out>>();
    auto future = promise->get_future();
    // The promise lives only in the task, so a task dropped unrun breaks it and wakes the waiter.
    post_blocking([promise = std::move(promise), body = std::forward<F>(step_body)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          body();
          promise->set_value(Out{});
        } else {
          promise->set_value(Out(body()));
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    try {
      return future.get();
    } catch (...) {
      return fail(task_failure(step, std::current_exception()));
    }
  }

  /// Stops accepting work, finishes queued tasks and joins all workers. Idempotent.
  void shutdown();

  /// "The {step} task failed: {error}" for an exception caught from a task.
  static std::string task_failure(std::string_view step, std::exception_ptr error);

 private:
  void post_blocking(std::function<void()> task);

  std::unique_ptr<Pool> async_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace quillbox::runtime
