/*
 * Passes warnings and info messages to one process-wide sink that can be swapped at run time; a
 * mutex guards the shared pointer for readers and writers alike.
 */
#include "log.hpp"

#include <memory>
#include <mutex>

namespace quillbox::log {
namespace {
std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;

void emit(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  // Runs after the lock is released, so a sink may itself log or call set_sink without
  // deadlocking.
  if (sink && *sink) (*sink)(level, target, message);
}
}  // namespace

void set_sink(Sink sink) {
  auto next = std::make_shared<const Sink>(std::move(sink));
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(next);
}

void warn(std::string_view target, std::string_view message) { emit(Level::Warn, target, message); }
void info(std::string_view target, std::string_view message) { emit(Level::Info, target, message); }

}  // namespace quillbox::log
