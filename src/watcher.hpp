#pragma once
// Workspace watcher: turns file-system events inside the workspace roots into `local-fs-changed`
// reports naming the project folders that changed, or asking for a full rescan.
//
// Design. The native watcher (src/platform/fs_events.hpp) calls a handler on its delivery thread;
// the handler only appends the event result to an unbounded channel, stamped with its arrival time,
// and never blocks. One worker thread per watcher reads the channel and batches: a batch opens with
// the first item and closes after 500 ms without a new item, or 5 s after it opened, whichever comes
// first; the batch is then summarized and, unless empty, emitted. Arrival stamps come from the
// watcher's clock, and every wait of the worker goes through that clock, so tests drive the batch
// windows with a fake clock instead of sleeping.
//
// Lifetime. Destroying a WorkspaceWatcher stops the native watcher (its delivery thread is joined,
// so the handler runs no more), closes the channel and joins the worker. A report being emitted at
// that moment completes first; an open batch is dropped unreported. The emit callback therefore
// must not destroy the watcher that calls it.
//
// Locks: the channel's mutex guards its queue and closed flag; nothing else is shared between the
// threads. The worker takes no other lock while it summarizes or emits.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "platform/fs_events.hpp"
#include "result.hpp"

namespace quillbox::watcher {

inline constexpr std::string_view kLogTarget = "quillbox_lib::watcher";
inline constexpr std::string_view kWorkerThreadName = "quillbox-workspace-events";

/// Quiet period that closes a batch, and the longest a batch stays open.
inline constexpr std::chrono::milliseconds kQuietWindow{500};
inline constexpr std::chrono::milliseconds kMaxBatchWindow{5000};

/// Time source of the batch windows.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  /// Blocks on `cv` (whose mutex `lock` holds) until notified or until now() reaches `deadline`
  /// (time_point::max() waits without limit). May return early; callers re-check.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) = 0;
};

/// The monotonic system clock.
std::shared_ptr<Clock> steady_clock();

using Item = platform::fs_events::EventResult;

/// Reduces one batch to the changed project folders (sorted by root id, then lower-cased folder)
/// and whether a full rescan is needed. Logs a warning for each error item.
[[nodiscard]] models::LocalFsChanged summarize_events(const std::vector<Item>& items,
                                                      const std::vector<models::WorkspaceRoot>& roots,
                                                      std::uint64_t generation);

/// Whether a directory `depth` levels below a root (1 = directly inside) can hold changes that
/// a report would name; directories refused here need no native watch.
bool watches_directory(std::size_t depth, std::string_view name);

/// Delivers one report (the application turns it into `local-fs-changed`); an error is logged.
using Emit = std::function<Result<void>(const models::LocalFsChanged&)>;

using NativeFactory = std::function<Result<std::unique_ptr<platform::fs_events::NativeWatcher>>(
    platform::fs_events::Handler, platform::fs_events::DirectoryFilter)>;

/// Test seams; empty members take the real clock and inotify.
struct Seams {
  std::shared_ptr<Clock> clock;
  NativeFactory native;
};

class WorkspaceWatcher {
 public:
  /// Watches each root recursively (a root that cannot be watched is a warning) and starts the
  /// worker. Errors: "Could not initialize workspace watching: {}",
  /// "Could not start the workspace event worker: {}".
  [[nodiscard]] static Result<WorkspaceWatcher> create(std::vector<models::WorkspaceRoot> roots,
                                                       std::uint64_t generation, Emit emit, Seams seams = {});

  WorkspaceWatcher(WorkspaceWatcher&&) noexcept;
  WorkspaceWatcher& operator=(WorkspaceWatcher&&) noexcept;
  ~WorkspaceWatcher();

  std::uint64_t generation() const;

 private:
  struct Running;
  explicit WorkspaceWatcher(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

}  // namespace quillbox::watcher
