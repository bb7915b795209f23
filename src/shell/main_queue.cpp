#include "shell/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace quillbox::shell {

namespace {

// The tasks wait here, under a lock of ours, and GLib carries only the wake-up: a task is then
// handed over under a lock that every checker sees, not only inside GLib's own.
std::mutex queue_mutex;
std::deque<std::function<void()>> queue;

gboolean run_next(gpointer) {
  std::function<void()> task;
  {
    std::lock_guard lock(queue_mutex);
    if (queue.empty()) return G_SOURCE_REMOVE;
    task = std::move(queue.front());
    queue.pop_front();
  }
  task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(task));
  }
  // One wake-up per task, each running the oldest waiting one, keeps the posting order.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_next, nullptr, nullptr);
}

}  // namespace quillbox::shell
