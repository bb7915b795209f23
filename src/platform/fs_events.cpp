/*
 * Turns inotify's single-directory watches into recursive ones and passes each change on as an
 * event result. The factory opens both descriptors and starts the delivery thread, which sleeps in
 * poll(), drains the queue under the mutex and calls the handler after releasing it. Two tables,
 * by watch descriptor and by path, are shared by the caller's `watch_recursive` and that thread,
 * and both change them only with the mutex held. Folders that appear later go through the same
 * add-then-walk steps as a new root, so the tables follow the tree as it changes.
 */
#include "platform/fs_events.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/fs.hpp"

namespace quillbox::platform::fs_events {
namespace {

// IN_ONLYDIR makes the kernel refuse a path that is no longer a directory, and IN_EXCL_UNLINK
// stops events for entries already unlinked but still held open.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

constexpr std::string_view kWatchLimitReached = "the inotify watch limit (fs.inotify.max_user_watches) is reached";

std::string system_reason(int error) { return fs::Error{{}, error}.reason(); }

// Adds a slash only where none is there, so "/" and "a" give "/a", not "//a". Paths must be built
// alike everywhere because `by_path_` compares them as text.
std::string join_path(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Some file systems leave the type unknown, and only then is lstat paid for. A symbolic link
// counts as no directory on either way, so a walk does not descend through links; an entry that
// vanished meanwhile also answers false.
bool is_directory_entry(const std::string& dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat(join_path(dir, entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class InotifyWatcher final : public NativeWatcher {
 public:
  InotifyWatcher(Handler handler, InotifyOptions options, int inotify_fd, int wake_fd)
      : handler_(std::move(handler)), options_(std::move(options)), inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}

  ~InotifyWatcher() override {
    if (thread_.joinable()) {
      // The stop request comes before the wake-up, so the thread finds it set when poll() returns.
      // A thread that never started is not joinable, and all of this is skipped.
      thread_.request_stop();
      const std::uint64_t one = 1;
      // The eventfd counter cannot overflow from one write; a failure would leave poll() asleep,
      // so it is retried on interruption.
      while (::write(wake_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
  }

  // Kept apart from the constructor so that a thread that cannot be created comes back as an error
  // result instead of an exception.
  [[nodiscard]] Result<void> start() {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { deliver(std::move(stop)); });
    } catch (const std::system_error& error) {
      return fail(error.what());
    }
    ::pthread_setname_np(thread_.native_handle(), "qb-fs-events");
    return {};
  }

  [[nodiscard]] Result<void> watch_recursive(const std::string& path) override {
    // Held for the whole walk, so events arriving meanwhile wait in the kernel's queue until the
    // tables are complete. The filter runs under this lock and must not call back into the
    // watcher.
    std::lock_guard lock(mutex_);
    // The index this root will have. It becomes valid only with the push_back at the end, which a
    // failed attempt never reaches.
    const std::size_t root = roots_.size();
    std::vector<int> added;
    auto top = add_watch(path, 0, root, Follow::Yes, &added);
    if (top) {
      auto below = walk(path, 0, root, &added);
      if (!below) top = fail(below.error());
    }
    if (!top) {
      // Only watches this call created are in `added`; a directory already watched through another
      // root is not listed and so survives the rollback.
      for (int wd : added) forget(wd, Remove::Yes);
      return fail(top.error());
    }
    roots_.push_back(path);
    return {};
  }

 private:
  enum class Follow { No, Yes };
  enum class Remove { No, Yes };

  struct Watch {
    std::string path;
    // Index into `roots_`, handed down to every watch added below.
    std::size_t root = 0;
    std::size_t depth = 0;  // 0 for the root itself
    bool deleted = false;   // its directory was deleted, so the kernel's removal is expected
  };

  // Adds one watch. A directory that vanished or cannot be read is skipped (no error); only the
  // watch limit and failures on the root itself are errors.
  [[nodiscard]] Result<void> add_watch(const std::string& path, std::size_t depth, std::size_t root, Follow follow,
                                       std::vector<int>* added) {
    if (options_.watch_limit && by_wd_.size() >= *options_.watch_limit) return fail(std::string(kWatchLimitReached));
    // Only a root given by the caller may be a symbolic link; directories below it are watched
    // without following one.
    const std::uint32_t mask = kWatchMask | (follow == Follow::No ? IN_DONT_FOLLOW : 0);
    const int wd = ::inotify_add_watch(inotify_fd_.get(), path.c_str(), mask);
    if (wd < 0) {
      const int error = errno;
      if (error == ENOSPC) return fail(std::string(kWatchLimitReached));
      if (depth == 0) return fail(system_reason(error));
      return {};
    }
    // The same directory reached twice (nested or linked roots) keeps its first path.
    if (by_wd_.emplace(wd, Watch{path, root, depth, false}).second) {
      by_path_[path] = wd;
      if (added) added->push_back(wd);
    }
    return {};
  }

  // Watches every accepted directory below `dir`, depth-first without recursion.
  [[nodiscard]] Result<void> walk(const std::string& dir, std::size_t depth, std::size_t root,
                                  std::vector<int>* added) {
    // Stack of directories still to list, each with its depth. From "/r" at depth 0, "/r/a" is
    // pushed with 1 and "/r/a/b" with 2; the filter sees those same numbers.
    std::vector<std::pair<std::string, std::size_t>> pending{{dir, depth}};
    while (!pending.empty()) {
      auto [current, current_depth] = std::move(pending.back());
      pending.pop_back();
      DIR* handle = ::opendir(current.c_str());
      if (!handle) continue;
      std::vector<std::string> children;
      while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!is_directory_entry(current, *entry)) continue;
        if (options_.filter && !options_.filter(current_depth + 1, name)) continue;
        children.push_back(join_path(current, name));
      }
      ::closedir(handle);
      for (auto& child : children) {
        // A known child is not added again but is still pushed, so a repeated walk after an
        // overflow reaches new directories beneath it. A new child is watched before it is listed,
        // so a subdirectory made in between is either listed or reported.
        if (!by_path_.contains(child)) {
          if (auto watched = add_watch(child, current_depth + 1, root, Follow::No, added); !watched) return watched;
        }
        pending.emplace_back(std::move(child), current_depth + 1);
      }
    }
    return {};
  }

  // Drops a watch from the tables (and from the kernel when asked).
  void forget(int wd, Remove remove) {
    auto it = by_wd_.find(wd);
    if (it == by_wd_.end()) return;
    auto path_it = by_path_.find(it->second.path);
    // The path may by now belong to a newer watch, when a directory of the same name was created
    // before the old one was dropped. That entry must stay.
    if (path_it != by_path_.end() && path_it->second == wd) by_path_.erase(path_it);
    by_wd_.erase(it);
    // The kernel answers a removal with IN_IGNORED; `handle` no longer finds the descriptor then
    // and drops the event.
    if (remove == Remove::Yes) ::inotify_rm_watch(inotify_fd_.get(), wd);
  }

  // A directory moved away keeps its watches in the kernel under paths that no longer hold;
  // they are removed, and its new place (if watched) is walked afresh.
  void forget_subtree(const std::string& path) {
    // Collected first, because `forget` erases from `by_path_` and would invalidate the iterator
    // of the loop.
    std::vector<int> doomed;
    auto it = by_path_.find(path);
    if (it != by_path_.end()) doomed.push_back(it->second);
    // The slash keeps siblings out: for "/r/a" the prefix "/r/a/" matches "/r/a/b" but not
    // "/r/ab". Sorted keys put all matches in one run.
    const std::string prefix = path + "/";
    for (it = by_path_.lower_bound(prefix); it != by_path_.end() && it->first.starts_with(prefix); ++it) {
      doomed.push_back(it->second);
    }
    for (int wd : doomed) forget(wd, Remove::Yes);
  }

  // Translates one native event and brings the tables up to date with it. Results are only
  // collected in `out`, since the caller holds the mutex here.
  void handle(const inotify_event& event, std::vector<EventResult>& out) {
    if (event.mask & IN_Q_OVERFLOW) {
      out.emplace_back(Event{EventKind::Other, {}, true});
      // Directories created while events were lost have no watch yet.
      for (std::size_t root = 0; root < roots_.size(); ++root) {
        if (auto walked = walk(roots_[root], 0, root, nullptr); !walked) out.emplace_back(fail(walked.error()));
      }
      return;
    }
    auto it = by_wd_.find(event.wd);
    if (it == by_wd_.end()) return;  // a watch already dropped
    Watch& watch = it->second;

    if (event.mask & IN_IGNORED) {
      // The kernel dropped a watch nobody removed: changes below it can no longer be seen.
      if (!watch.deleted) out.emplace_back(Event{EventKind::Other, {}, true});
      // The kernel has already removed this watch, so only the tables are cleaned.
      forget(event.wd, Remove::No);
      return;
    }
    if (event.mask & IN_UNMOUNT) return;  // followed by IN_IGNORED
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      if (event.mask & IN_DELETE_SELF) watch.deleted = true;
      // Below a root the parent reports the change; the root itself reports it here.
      if (watch.depth == 0) {
        // A copy, because `forget_subtree` erases the entry that `watch` refers to.
        const std::string root_path = watch.path;
        out.emplace_back(Event{EventKind::Remove, {root_path}, false});
        if (event.mask & IN_MOVE_SELF) forget_subtree(root_path);
      }
      return;
    }

    // The name is padded with null bytes that `len` counts, so it ends at the first one. A `len`
    // of 0 means the event concerns the watched directory itself.
    const std::string_view name(event.name, event.len ? ::strnlen(event.name, event.len) : 0);
    const std::string path = name.empty() ? watch.path : join_path(watch.path, name);
    // Content and attribute changes stay Modify. A rename inside the tree arrives as two events,
    // Remove for the old path and Create for the new one.
    EventKind kind = EventKind::Modify;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) kind = EventKind::Create;
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) kind = EventKind::Remove;

    if ((event.mask & IN_ISDIR) && !name.empty()) {
      if (event.mask & IN_MOVED_FROM) forget_subtree(path);
      // A refused directory gets no watch, yet its own creation is still reported below, because
      // its parent is watched.
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && (!options_.filter || options_.filter(watch.depth + 1, name))) {
        const std::size_t depth = watch.depth + 1;
        const std::size_t root = watch.root;
        // `watch` may dangle once the table grows.
        auto added = add_watch(path, depth, root, Follow::No, nullptr);
        if (added) added = walk(path, depth, root, nullptr);
        if (!added) out.emplace_back(fail("Could not watch the new folder " + path + ": " + added.error()));
      }
    }
    out.emplace_back(Event{kind, {path}, false});
  }

  void deliver(std::stop_token stop) {
    // Aligned for the cast to inotify_event further down.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    while (!stop.stop_requested()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler_(fail("Could not wait for file-system events: " + system_reason(errno)));
        return;
      }
      if (fds[1].revents != 0 || stop.stop_requested()) return;
      if (fds[0].revents == 0) continue;
      std::vector<EventResult> out;
      {
        std::lock_guard lock(mutex_);
        // Reads until the non-blocking descriptor answers EAGAIN, so one wake-up empties the
        // queue.
        for (;;) {
          const ssize_t got = ::read(inotify_fd_.get(), buffer, sizeof buffer);
          if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) out.emplace_back(fail("Could not read file-system events: " + system_reason(errno)));
            break;
          }
          for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            handle(*event, out);
            // Records vary in length: a 16-byte header with a `len` of 16 puts the next one 32
            // bytes on.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          }
        }
      }
      // Outside the lock, so a handler may call `watch_recursive` without deadlock.
      for (auto& result : out) handler_(std::move(result));
    }
  }

  Handler handler_;
  InotifyOptions options_;
  fs::Fd inotify_fd_;
  fs::Fd wake_fd_;
  std::mutex mutex_;
  std::unordered_map<int, Watch> by_wd_;
  // Ordered, unlike `by_wd_`, so that `forget_subtree` can find everything below a path as one
  // range.
  std::map<std::string, int> by_path_;
  std::vector<std::string> roots_;
  std::jthread thread_;  // last: joined before the members it uses are destroyed
};

}  // namespace

Result<std::unique_ptr<NativeWatcher>> create_inotify_watcher(Handler handler, InotifyOptions options) {
  // Non-blocking is required: the drain loop in `deliver` ends on EAGAIN and would otherwise hang
  // in read() with the mutex held.
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return fail("inotify_init1: " + system_reason(errno));
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(inotify_fd);
    return fail("eventfd: " + system_reason(error));
  }
  // From here the watcher owns both descriptors, so a failed start closes them through its
  // destructor.
  auto watcher = std::make_unique<InotifyWatcher>(std::move(handler), std::move(options), inotify_fd, wake_fd);
  if (auto started = watcher->start(); !started) return fail(started.error());
  return std::unique_ptr<NativeWatcher>(std::move(watcher));
}

}  // namespace quillbox::platform::fs_events
