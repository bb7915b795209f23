#include "runtime.hpp"

#include "log.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillbox::runtime {

namespace {

/// How long an idle worker waits for the next task before it ends.
constexpr std::chrono::seconds kIdleLimit{20};

thread_local ElasticPool* current_pool = nullptr;

}  // namespace

/// A pool that starts a thread whenever a task arrives and no thread is idle, as long as fewer
/// than `max_running` of its threads run; a thread waiting for a blocking step (`begin_wait`) does
/// not count. A thread idle for `idle_limit` ends, and so does one that finds the pool above its
/// size when it looks for its next task. Every thread runs with `bounds` installed. After shutdown
/// the pool refuses work: a refused task is destroyed unrun, which a waiting caller sees as a
/// cancelled step.
class ElasticPool {
 public:
  ElasticPool(std::size_t max_running, std::chrono::milliseconds idle_limit, platform::process::Bounds bounds)
      : max_running_(max_running == 0 ? 1 : max_running), idle_limit_(idle_limit), bounds_(std::move(bounds)) {}

  bool post(std::function<void()> task) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(task));
      // No thread to be had: a running one takes the task later; with none, it is refused.
      if (!start_worker_if_needed() && workers_.empty()) {
        queue_.pop_back();
        return false;
      }
      ended.swap(ended_);
    }
    wake_.notify_one();
    for (auto& thread : ended) thread.join();
    return true;
  }

  /// The calling thread, a worker of this pool, waits for another pool: a queued task gets a
  /// thread of its own if none is idle.
  void begin_wait() {
    std::lock_guard lock(mutex_);
    ++waiting_;
    (void)start_worker_if_needed();
  }

  void end_wait() {
    std::lock_guard lock(mutex_);
    --waiting_;
  }

  void shutdown() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      // Once closed no thread is started or ends early, so the table no longer changes.
      for (auto& [id, thread] : workers_) all.push_back(std::move(thread));
      workers_.clear();
      for (auto& thread : ended_) all.push_back(std::move(thread));
      ended_.clear();
    }
    wake_.notify_all();
    for (auto& thread : all) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  // Under the lock.
  [[nodiscard]] std::size_t running() const {
    return workers_.size() > waiting_ ? workers_.size() - waiting_ : 0;
  }

  // Under the lock: starts a thread when tasks wait that no idle thread will take and the pool is
  // below its size. False only when a thread was needed and could not be started.
  bool start_worker_if_needed() {
    if (closed_ || queue_.size() <= idle_ || running() >= max_running_) return true;
    try {
      // The new thread looks itself up under the lock, so it is in the table before it runs.
      std::thread thread([this] { work(); });
      const auto id = thread.get_id();
      workers_.emplace(id, std::move(thread));
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Under the lock: hands this thread to the next post or shutdown to be joined.
  void retire() {
    auto self = workers_.extract(std::this_thread::get_id());
    ended_.push_back(std::move(self.mapped()));
  }

  void work() {
    current_pool = this;
    platform::process::BoundsScope bounds(bounds_);
    std::unique_lock lock(mutex_);
    while (true) {
      // Tasks that waited for their steps went on while others ran in their place.
      if (!closed_ && running() > max_running_) {
        retire();
        return;
      }
      if (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // its captures go before the lock is taken again
        lock.lock();
        continue;
      }
      if (closed_) return;
      ++idle_;
      const bool woken = wake_.wait_for(lock, idle_limit_, [this] { return closed_ || !queue_.empty(); });
      --idle_;
      if (!woken) {
        retire();
        return;
      }
    }
  }

  const std::size_t max_running_;
  const std::chrono::milliseconds idle_limit_;
  const platform::process::Bounds bounds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::unordered_map<std::thread::id, std::thread> workers_;
  std::vector<std::thread> ended_;
  std::size_t idle_ = 0;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

std::stop_token task_stop_token() { return platform::process::thread_bounds().stop; }

Runtime::Runtime(std::size_t async_workers, std::size_t blocking_workers, std::size_t network_workers,
                 std::chrono::milliseconds child_time_limit)
    : bounds_{stop_.get_token(), child_time_limit, nullptr},
      async_(std::make_unique<ElasticPool>(async_workers, kIdleLimit, bounds_)),
      blocking_(std::make_unique<ElasticPool>(blocking_workers, kIdleLimit, bounds_)),
      network_(std::make_unique<ElasticPool>(network_workers, kIdleLimit, bounds_)) {}

Runtime::~Runtime() { shutdown(); }

Runtime::WaitingWorker::WaitingWorker() : pool_(current_pool) {
  if (pool_ != nullptr) pool_->begin_wait();
}

Runtime::WaitingWorker::~WaitingWorker() {
  if (pool_ != nullptr) pool_->end_wait();
}

bool Runtime::spawn(std::function<void()> task) {
  return async_->post([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      log::warn("quillbox_lib", task_failure("async", std::current_exception()));
    }
  });
}

bool Runtime::spawn_network(std::function<void()> task) {
  return network_->post([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      log::warn("quillbox_lib", task_failure("network", std::current_exception()));
    }
  });
}

void Runtime::post_blocking(std::function<void()> task) {
  // One allowance of time without progress for every child the step starts, so a step stuck at
  // each of its Git runs still ends within about one time limit.
  (void)blocking_->post([task = std::move(task)] {
    const platform::process::BoundsScope step(platform::process::thread_bounds().starting_now());
    task();
  });
}

void Runtime::shutdown() {
  // Children end and requests held by a peer fail now instead of at their time limits; no child
  // starts any more.
  platform::process::raise_stop(stop_);
  // Async and network tasks may still be waiting for blocking steps: let them finish first.
  async_->shutdown();
  network_->shutdown();
  blocking_->shutdown();
}

std::string Runtime::task_failure(std::string_view step, std::exception_ptr error) {
  return "The " + std::string(step) + " task failed: " + exception_detail(error);
}

}  // namespace quillbox::runtime
