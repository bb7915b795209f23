#pragma once
// File-system event service: recursive watching of folder trees, delivering one event result per
// native event to a handler on the service's own delivery thread.
//
// Linux implementation: inotify. inotify watches single directories, so a recursive watch is one
// watch per directory below the root; directories that appear later are watched as they are
// created or moved in, and directories the caller's filter refuses are never watched (their
// changes are never delivered). A queue overflow, and a watch the kernel dropped on its own (an
// unmount, for instance), are delivered as an event flagged `needs_rescan`.
//
// Threads: one delivery thread per watcher, started on creation. It waits in poll() on the inotify
// descriptor and an eventfd; destroying the watcher signals the eventfd, so the thread wakes and
// ends at once, and the destructor joins it. After destruction the handler is never called again.
// The watch table is guarded by one mutex, taken by `watch_recursive` and by the delivery thread
// while it processes what it read.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillbox::platform::fs_events {

/// What happened, as far as a consumer tells events apart: access events from all other kinds.
enum class EventKind { Access, Create, Modify, Remove, Other, Any };

/// One native event: its kind, its absolute paths (raw bytes, may be empty for a rescan request)
/// and whether the tree must be rescanned because events were lost.
struct Event {
  EventKind kind = EventKind::Any;
  std::vector<std::string> paths;
  bool needs_rescan = false;
};

/// An event, or an error of the native watcher.
using EventResult = Result<Event>;

/// Receives each event result on the delivery thread; must not block.
using Handler = std::function<void(EventResult)>;

/// Decides whether a directory below a watched root gets a watch. `depth` is 1 for a directory
/// directly inside the root, 2 for one inside that, and so on; `name` is the directory's own name.
using DirectoryFilter = std::function<bool(std::size_t depth, std::string_view name)>;

class NativeWatcher {
 public:
  virtual ~NativeWatcher() = default;
  /// Watches `path` and every directory below it that the filter accepts. On failure nothing of
  /// this root stays watched.
  [[nodiscard]] virtual Result<void> watch_recursive(const std::string& path) = 0;
};

struct InotifyOptions {
  /// Empty: every directory is watched.
  DirectoryFilter filter;
  /// Failure seam: behave as if the system's watch limit allowed only this many watches.
  std::optional<std::size_t> watch_limit = std::nullopt;
};

[[nodiscard]] Result<std::unique_ptr<NativeWatcher>> create_inotify_watcher(Handler handler,
                                                                             InotifyOptions options = {});

}  // namespace quillbox::platform::fs_events
