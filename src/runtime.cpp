#include "runtime.hpp"

#include "log.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <shared_mutex>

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

Runtime::Runtime(std::size_t async_workers, std::size_t blocking_workers)
    : async_(std::make_unique<Pool>(async_workers)), blocking_(std::make_unique<Pool>(blocking_workers)) {}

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

void Runtime::post_blocking(std::function<void()> task) { (void)blocking_->post(std::move(task)); }

void Runtime::shutdown() {
  // Async tasks may still be waiting for blocking steps: let them finish first.
  async_->shutdown();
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
