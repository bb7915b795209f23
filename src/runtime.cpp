#include "runtime.hpp"

#include "log.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillbox::runtime {

/// One asio pool that refuses work after shutdown: a refused task is destroyed unrun, which a
/// waiting caller sees as a cancelled step.
class Pool {
 public:
  explicit Pool(std::size_t workers) : pool_(workers) {}

  bool post(std::function<void()> task) {
    std::shared_lock lock(state_);
    if (closed_) return false;
    asio::post(pool_, std::move(task));
    return true;
  }

  void shutdown() {
    {
      std::unique_lock lock(state_);
      closed_ = true;
    }
    pool_.join();
  }

 private:
  asio::thread_pool pool_;
  std::shared_mutex state_;
  bool closed_ = false;
};

/// A pool that starts a thread whenever a task arrives and no thread is idle, up to `max_workers`;
/// a thread idle for `idle_limit` ends. After shutdown it refuses work like `Pool`.
class ElasticPool {
 public:
  ElasticPool(std::size_t max_workers, std::chrono::milliseconds idle_limit)
      : max_workers_(max_workers == 0 ? 1 : max_workers), idle_limit_(idle_limit) {}

  bool post(std::function<void()> task) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(task));
      if (queue_.size() > idle_ && workers_.size() < max_workers_) {
        try {
          // The new thread looks itself up under the lock, so it is in the table before it runs.
          std::thread thread([this] { work(); });
          const auto id = thread.get_id();
          workers_.emplace(id, std::move(thread));
        } catch (const std::system_error&) {
          // No thread to be had: a running one takes the task later; with none, it is refused.
          if (workers_.empty()) {
            queue_.pop_back();
            return false;
          }
        }
      }
      ended.swap(ended_);
    }
    wake_.notify_one();
    for (auto& thread : ended) thread.join();
    return true;
  }

  void shutdown() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      // Once closed no thread ends early, so the table no longer changes.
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
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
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
        // Idle too long: hand this thread to the next post or shutdown to be joined.
        auto self = workers_.extract(std::this_thread::get_id());
        ended_.push_back(std::move(self.mapped()));
        return;
      }
    }
  }

  const std::size_t max_workers_;
  const std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::unordered_map<std::thread::id, std::thread> workers_;
  std::vector<std::thread> ended_;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

namespace {

/// How long an idle network thread waits for the next request before it ends.
constexpr std::chrono::seconds kNetworkIdleLimit{20};

thread_local std::stop_token current_task_stop;

/// Installs a network task's stop token on this thread for as long as the task runs.
class StopScope {
 public:
  explicit StopScope(std::stop_token token) { current_task_stop = std::move(token); }
  ~StopScope() { current_task_stop = {}; }
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;
};

}  // namespace

std::stop_token task_stop_token() { return current_task_stop; }

Runtime::Runtime(std::size_t async_workers, std::size_t blocking_workers, std::size_t network_workers)
    : async_(std::make_unique<Pool>(async_workers)),
      blocking_(std::make_unique<Pool>(blocking_workers)),
      network_(std::make_unique<ElasticPool>(network_workers, kNetworkIdleLimit)) {}

Runtime::~Runtime() { shutdown(); }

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
  return network_->post([task = std::move(task), stop = network_stop_.get_token()] {
    StopScope scope(stop);
    try {
      task();
    } catch (...) {
      log::warn("quillbox_lib", task_failure("network", std::current_exception()));
    }
  });
}

void Runtime::post_blocking(std::function<void()> task) { (void)blocking_->post(std::move(task)); }

void Runtime::shutdown() {
  // Requests held by a peer end now instead of at their time limit.
  network_stop_.request_stop();
  // Async and network tasks may still be waiting for blocking steps: let them finish first.
  async_->shutdown();
  network_->shutdown();
  blocking_->shutdown();
}

std::string Runtime::task_failure(std::string_view step, std::exception_ptr error) {
  std::string detail = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::future_error& e) {
    detail = e.code() == std::future_errc::broken_promise ? "task was cancelled" : e.what();
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
  }
  return "The " + std::string(step) + " task failed: " + detail;
}

}  // namespace quillbox::runtime
