#pragma once
// The async runtime: three thread pools, one for command tasks, one for blocking steps and one for
// commands that talk to the network.
//
// Guarantee: every asynchronous command is one task on the async pool or, when it talks to the
// network, on the network pool; every blocking step a task puts on the blocking pool answers
// either its own result or "The {step} task failed: {error}", never an exception and never
// silence. A task that throws is caught at the pool boundary; a step that is dropped unrun (the
// pool stopped) answers "cancelled".
//
// Why two pools for local work: async tasks wait for their blocking steps. If both ran on one fixed
// pool, a burst of commands could occupy every worker with waiting and leave no worker to run the
// steps they wait on. Blocking steps never wait for async tasks, so with separate pools the waits
// only go one way and cannot close a cycle.
//
// Why a waiting task does not hold an async worker: a blocking step can wait a long time (Git on a
// hung drive or on a FIFO where a file should be, until its time limit). A command task waiting
// for such a step gives its place in the async pool up while it waits: `run_blocking` tells the
// pool, which starts another worker if tasks are queued and fewer than `async_workers` are
// running. So `async_workers` bounds the tasks that run, not the tasks that wait, and any number
// of stuck steps leave the local commands answering. (Turning each command into a coroutine would
// free the thread as well, but every command would change shape for the same guarantee.) When the
// step is done the task goes on on its own thread; a pool that is then above its size lets the
// surplus workers end as they finish their tasks. The blocking pool grows the same way, a thread
// per waiting step up to `default_blocking_workers`, so stuck steps do not queue the others either.
//
// Why the network pool: a GitHub, update or publish request can wait up to its time limit (an
// update download for many minutes) on a peer that accepts and never answers. Had those commands
// run on the async pool, a handful of them would hold all of its workers and every scan, revision
// poll and settings save would queue behind the network. So a network command runs whole, its
// blocking libcurl calls and its credential-store reads included, as one task of the network pool,
// and never on a worker that local commands use. Its local steps (publishing's Git work) still go
// to the blocking pool; that wait goes one way too, as blocking steps never wait for the network.
// The network pool is not a fixed set of workers: it starts a thread whenever a task arrives and
// none is idle, up to `default_network_workers`, and an idle thread ends after a while. So held
// requests never starve the blocking pool and, below the cap, never even delay each other; past
// the cap further network commands queue behind network commands only. Making the requests
// non-blocking (libcurl's multi interface with continuations) would save those threads but turn
// every GitHub operation inside out; a thread per outstanding request is cheap at the few dozen
// requests the page makes at once.
//
// Bounds: every task and step runs with the runtime's `platform::process::Bounds` installed on its
// thread: the runtime's stop, and `child_time_limit`, how long the child processes of one command
// may go without progress. A blocking step (where commands run Git) gets one allowance of that
// time that every child process it starts shares (`Bounds::starting_now`): a run that makes no
// progress draws on it and ends when it is used up, a run that works never does. So a step stuck
// at each Git run answers within about one limit, not one per run, and a step whose Git works for
// an hour is not cut. Capped runs also end at their own limit. A transfer (push, clone) is bounded
// by its own, longer limit instead. Threads a step starts for itself (the scan's workers) carry
// the same bounds; the full scan gives each folder an allowance of its own. Task threads have
// none shared: a child started there gets `child_time_limit` for itself.
//
// Shutdown: `shutdown` stops accepting work and raises the stop: every child process started
// under it is killed with its process group, no further child starts (a start refused is the
// step's cancellation), and network requests in flight end (libcurl checks the stop at least once
// a second), so each waiting step and request ends promptly with a cancellation error. It then
// lets queued tasks finish (without starting any process) and joins every worker; the destructor
// does the same. No thread is detached.
#include "platform/process.hpp"
#include "result.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillbox::runtime {

class ElasticPool;

class Runtime {
 public:
  static constexpr std::size_t default_async_workers = 8;
  static constexpr std::size_t default_blocking_workers = 512;
  static constexpr std::size_t default_network_workers = 64;
  /// How long the child processes of a task or step may go without progress (no output, no CPU
  /// time, no I/O): Git at work always shows some within a second, so two minutes only ever ends
  /// one that no longer answers (a FIFO, a hung drive), however long the work it does.
  static constexpr std::chrono::milliseconds default_child_time_limit = std::chrono::minutes(2);

  explicit Runtime(std::size_t async_workers = default_async_workers,
                   std::size_t blocking_workers = default_blocking_workers,
                   std::size_t network_workers = default_network_workers,
                   std::chrono::milliseconds child_time_limit = default_child_time_limit);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Starts one task on the async pool and returns at once; false when the runtime is shut down
  /// and the task was dropped unrun. An exception escaping `task` is logged; commands catch their
  /// own before that.
  bool spawn(std::function<void()> task);

  /// The same for a task that waits on the network: it runs on the network pool.
  bool spawn_network(std::function<void()> task);

  /// Runs `step_body` as one task of the blocking pool and waits for it.
  template <class F>
  [[nodiscard]] auto run_blocking(std::string_view step, F&& step_body) ->
      typename AsResult<std::invoke_result_t<F&>>::type {
    using R = std::invoke_result_t<F&>;
    using Out = typename AsResult<R>::type;
    auto promise = std::make_shared<std::promise<Out>>();
    auto future = promise->get_future();
    // The promise lives only in the task, so a task dropped unrun breaks it and wakes the waiter.
    // A thrown step becomes its failure text on the worker that caught it, so no exception object
    // is shared between threads: its reference count lives in the uninstrumented C++ library, where
    // ThreadSanitizer cannot see that the waiter's last use comes before the worker frees it.
    post_blocking([promise = std::move(promise), step = std::string(step),
                   body = std::forward<F>(step_body)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          body();
          promise->set_value(Out{});
        } else {
          promise->set_value(Out(body()));
        }
      } catch (...) {
        promise->set_value(Out(fail(task_failure(step, std::current_exception()))));
      }
    });
    // While the step runs, the waiting thread does not count as a worker of its pool.
    WaitingWorker waiting;
    try {
      return future.get();
    } catch (...) {
      return fail(task_failure(step, std::current_exception()));
    }
  }

  /// Stops accepting work, raises the stop (children killed, network requests cancelled), finishes
  /// queued tasks and joins all workers. Idempotent.
  void shutdown();

  /// "The {step} task failed: {error}" for an exception caught from a task.
  static std::string task_failure(std::string_view step, std::exception_ptr error);

 private:
  /// Marks the calling worker of a pool as waiting for the whole of its life (nothing elsewhere).
  class WaitingWorker {
   public:
    WaitingWorker();
    ~WaitingWorker();
    WaitingWorker(const WaitingWorker&) = delete;
    WaitingWorker& operator=(const WaitingWorker&) = delete;

   private:
    ElasticPool* pool_;
  };

  void post_blocking(std::function<void()> task);

  std::stop_source stop_;
  platform::process::Bounds bounds_;
  std::unique_ptr<ElasticPool> async_;
  std::unique_ptr<ElasticPool> blocking_;
  std::unique_ptr<ElasticPool> network_;
};

/// The stop of the task or step running on this thread: raised when its runtime shuts down.
/// Anywhere else a token that is never raised. The HTTP client checks it while a request waits.
[[nodiscard]] std::stop_token task_stop_token();

}  // namespace quillbox::runtime
