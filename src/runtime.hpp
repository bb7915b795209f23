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
// Shutdown: `shutdown` stops accepting work, cancels the network requests in flight (libcurl
// checks the stop at least once a second, so a held request ends promptly with a cancellation
// error), lets queued tasks finish and joins every worker; the destructor does the same. No thread
// is detached.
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

class Pool;
class ElasticPool;

class Runtime {
 public:
  static constexpr std::size_t default_async_workers = 8;
  static constexpr std::size_t default_blocking_workers = 64;
  static constexpr std::size_t default_network_workers = 64;

  explicit Runtime(std::size_t async_workers = default_async_workers,
                   std::size_t blocking_workers = default_blocking_workers,
                   std::size_t network_workers = default_network_workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Starts one task on the async pool and returns at once; false when the runtime is shut down
  /// and the task was dropped unrun. An exception escaping `task` is logged; commands catch their
  /// own before that.
  bool spawn(std::function<void()> task);

  /// The same for a task that waits on the network: it runs on the network pool, with
  /// `task_stop_token()` raised when the runtime shuts down.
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
    try {
      return future.get();
    } catch (...) {
      return fail(task_failure(step, std::current_exception()));
    }
  }

  /// Stops accepting work, cancels network requests in flight, finishes queued tasks and joins all
  /// workers. Idempotent.
  void shutdown();

  /// "The {step} task failed: {error}" for an exception caught from a task.
  static std::string task_failure(std::string_view step, std::exception_ptr error);

 private:
  void post_blocking(std::function<void()> task);

  std::stop_source network_stop_;
  std::unique_ptr<Pool> async_;
  std::unique_ptr<Pool> blocking_;
  std::unique_ptr<ElasticPool> network_;
};

/// The stop token of the network task running on this thread: raised when its runtime shuts down.
/// Anywhere else a token that is never raised. The HTTP client checks it while a request waits.
[[nodiscard]] std::stop_token task_stop_token();

}  // namespace quillbox::runtime
