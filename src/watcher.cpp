/*
 * Collects raw file system events, groups them into batches and reports which project folders of
 * the workspace roots changed. The native watcher's handler stamps each item and puts it into a
 * Channel; one worker thread takes batches out, condenses them with summarize_events and passes
 * the result to emit. The channel's mutex guards the queue and the closed flag, the only state the
 * two sides change together. Shutdown has a fixed order: stop the sender, close the channel, then
 * join the worker.
 */
#include "watcher.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "log.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace quillbox::watcher {
namespace {

using time_point = Clock::time_point;

// Build output, dependency and cache folders: nothing below them is reported.
constexpr std::array<std::string_view, 14> kIgnoredDirectories = {
    ".tox",  "dist",   "pods",    "venv",        ".next",       ".nuxt",        ".venv",
    "build", ".cache", "target",  ".gradle",     "deriveddata", "node_modules", ".pytest_cache"};

// Folders of the project actions directly inside a root.
constexpr std::string_view kTrashFolder = ".quillbox-trash";
constexpr std::string_view kCheckoutPrefix = ".quillbox-checkout-";

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) override {
    // time_point::max() means "no deadline" and gets a plain wait, which keeps that extreme value
    // out of the timed wait's arithmetic. Either wait may wake early, so callers test their
    // condition again in a loop.
    if (deadline == time_point::max()) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, deadline);
    }
  }
};

bool is_ignored_directory(std::string_view name) {
  // The name is lowered before the lookup, so entries in the table have to be lower case to match.
  const std::string lowered = text::to_lower(name);
  return std::find(kIgnoredDirectories.begin(), kIgnoredDirectories.end(), lowered) != kIgnoredDirectories.end();
}

bool is_reserved_root_folder(std::string_view name) {
  return name == kTrashFolder || name.starts_with(kCheckoutPrefix);
}

struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<Item, time_point>> items;
  bool closed = false;
};

// Collects the items of one batch; answers false when the channel closed meanwhile.
bool collect_batch(Channel& channel, Clock& clock, std::vector<Item>& batch) {
  std::unique_lock lock(channel.mutex);
  while (channel.items.empty() && !channel.closed) clock.wait_until(lock, channel.cv, time_point::max());
  // Closing takes priority over queued items: whatever is still waiting, or already in the batch,
  // is dropped without a report.
  if (channel.closed) return false;

  const time_point opened = channel.items.front().second;
  time_point last = opened;
  batch.push_back(std::move(channel.items.front().first));
  channel.items.pop_front();
  for (;;) {
    if (channel.closed) return false;
    // Each item pushes the end back by the quiet window, but never beyond the cap counted from the
    // first one. If the windows were 2 and 5 and items came at 0, 1, 2, 3, 4 and 5, the batch
    // would end at 5 and the last item would open the next one.
    const time_point deadline = std::min(last + kQuietWindow, opened + kMaxBatchWindow);
    // Items are judged by their arrival stamp, so a late wake-up never stretches a window.
    if (!channel.items.empty() && channel.items.front().second < deadline) {
      last = channel.items.front().second;
      batch.push_back(std::move(channel.items.front().first));
      channel.items.pop_front();
      continue;
    }
    if (clock.now() >= deadline) return true;
    clock.wait_until(lock, channel.cv, deadline);
  }
}

void run_worker(const std::shared_ptr<Channel>& channel, const std::shared_ptr<Clock>& clock,
                const std::vector<models::WorkspaceRoot>& roots, std::uint64_t generation, const Emit& emit) {
  for (;;) {
    std::vector<Item> batch;
    // The lock is released when collect_batch returns, so summarizing and emitting do not hold up
    // the handler, which can go on queueing.
    if (!collect_batch(*channel, *clock, batch)) return;
    const models::LocalFsChanged report = summarize_events(batch, roots, generation);
    // A batch can come to nothing, for example when it holds only access events or paths in
    // ignored folders.
    if (!report.fullRescan && report.changes.empty()) continue;
    if (auto emitted = emit(report); !emitted) {
      log::warn(kLogTarget, "Could not emit a workspace change event: " + emitted.error());
    }
  }
}

}  // namespace

std::shared_ptr<Clock> steady_clock() { return std::make_shared<SteadyClock>(); }

bool watches_directory(std::size_t depth, std::string_view name) {
  // Directly inside a root the names are projects, so one called "build" is still watched and only
  // the reserved folders are left out. Deeper down it is the reverse. classify applies the same
  // split and has to stay in step with this.
  if (depth == 1) return !is_reserved_root_folder(name);
  return !is_ignored_directory(name);
}

models::LocalFsChanged summarize_events(const std::vector<Item>& items, const std::vector<models::WorkspaceRoot>& roots,
                                        std::uint64_t generation) {
  bool full_rescan = false;
  // Keyed by root id and lower-case folder name, so many events in one project give a single
  // change, and the report comes out in key order.
  std::map<std::pair<std::string, std::string>, models::LocalProjectRequest> changes;

  const auto classify = [&](std::string_view path) {
    const models::WorkspaceRoot* owner = nullptr;
    std::vector<paths::Component> parts;
    for (const auto& root : roots) {
      // The first root that contains the path owns it, so with nested roots their order in the
      // list decides. A path outside them all is ignored.
      if (auto below = paths::strip_prefix(path, root.path)) {
        owner = &root;
        parts = std::move(*below);
        break;
      }
    }
    if (!owner) return;
    if (parts.empty()) {
      full_rescan = true;  // the root itself changed
      return;
    }
    const std::string_view folder = parts.front().text;
    // Such a name cannot be reported as a project folder, so a full rescan is asked for rather
    // than losing the change.
    if (parts.front().kind != paths::Kind::Normal || !text::is_valid_utf8(folder)) {
      full_rescan = true;
      return;
    }
    if (is_reserved_root_folder(folder)) return;
    // Starts at 1 because the project folder itself may have an ignored name. The last component
    // is tested too, so an event for "app/build" itself is dropped like those below it.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (is_ignored_directory(parts[i].text)) return;
    }
    // The latest spelling of a folder wins.
    changes.insert_or_assign(std::pair{owner->id, text::to_lower(folder)},
                             models::LocalProjectRequest{owner->id, std::string(folder)});
  };

  for (const auto& item : items) {
    if (!item) {
      log::warn(kLogTarget, "The workspace watcher reported an error: " + item.error());
      full_rescan = true;
      continue;
    }
    // Must come before the access check, or a rescan request carried by an access event would be
    // lost.
    if (item->needs_rescan) full_rescan = true;
    if (item->kind == platform::fs_events::EventKind::Access) continue;
    for (const auto& path : item->paths) classify(path);
  }

  models::LocalFsChanged report;
  report.generation = generation;
  report.fullRescan = full_rescan;
  report.changes.reserve(changes.size());
  for (auto& [key, change] : changes) report.changes.push_back(std::move(change));
  return report;
}

struct WorkspaceWatcher::Running {
  std::uint64_t generation = 0;
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  std::unique_ptr<platform::fs_events::NativeWatcher> native;
  std::jthread worker;

  ~Running() {
    // The native watcher owns the sending side: once it is gone, nothing sends any more.
    native.reset();
    {
      // The flag is set under the mutex so that a worker between its test and its wait cannot miss
      // the wake-up. It has to be set before the join, as the worker does not look at the
      // jthread's stop token. This must not run on the worker thread, for instance from inside
      // emit, because a thread cannot join itself.
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
    }
    channel->cv.notify_all();
    if (worker.joinable()) worker.join();
  }
};

WorkspaceWatcher::WorkspaceWatcher(std::unique_ptr<Running> running) : running_(std::move(running)) {}
WorkspaceWatcher::WorkspaceWatcher(WorkspaceWatcher&&) noexcept = default;
WorkspaceWatcher& WorkspaceWatcher::operator=(WorkspaceWatcher&&) noexcept = default;
WorkspaceWatcher::~WorkspaceWatcher() = default;

// A moved-from watcher has no Running any more and answers 0.
std::uint64_t WorkspaceWatcher::generation() const { return running_ ? running_->generation : 0; }

Result<WorkspaceWatcher> WorkspaceWatcher::create(std::vector<models::WorkspaceRoot> roots, std::uint64_t generation,
                                                  Emit emit, Seams seams) {
  std::shared_ptr<Clock> clock = seams.clock ? std::move(seams.clock) : steady_clock();
  NativeFactory native_factory = seams.native ? std::move(seams.native)
                                              : [](platform::fs_events::Handler handler,
                                                   platform::fs_events::DirectoryFilter filter) {
                                                  return platform::fs_events::create_inotify_watcher(
                                                      std::move(handler), {std::move(filter), std::nullopt});
                                                };

  auto running = std::make_unique<Running>();
  running->generation = generation;
  // Held weakly, so a handler that outlives the watcher does not keep the channel alive and simply
  // drops its items.
  std::weak_ptr<Channel> sender = running->channel;
  auto handler = [sender, clock](Item item) {
    // Taken before the lock, so time spent waiting for the mutex does not count as a later
    // arrival.
    const time_point stamp = clock->now();
    const auto channel = sender.lock();
    if (!channel) return;  // the receiving side is gone
    {
      std::lock_guard lock(channel->mutex);
      if (channel->closed) return;
      channel->items.emplace_back(std::move(item), stamp);
    }
    channel->cv.notify_one();
  };

  auto native = native_factory(std::move(handler), &watches_directory);
  if (!native) return fail("Could not initialize workspace watching: " + native.error());
  running->native = std::move(*native);

  for (const auto& root : roots) {
    // A root that cannot be watched is only logged, and the others go on working. Events that
    // arrive before the worker exists wait in the channel.
    if (auto watched = running->native->watch_recursive(root.path); !watched) {
      log::warn(kLogTarget, "Could not watch workspace root " + root.label + " at " + root.path + ": " + watched.error());
    }
  }

  try {
    running->worker = std::jthread([channel = running->channel, clock, roots = std::move(roots), generation,
                                    emit = std::move(emit)] { run_worker(channel, clock, roots, generation, emit); });
  } catch (const std::system_error& error) {
    // Returning destroys running, which stops the native watcher; no worker was started, so there
    // is nothing to join.
    return fail(std::string("Could not start the workspace event worker: ") + error.what());
  }
  // Named before anyone can look; the kernel keeps 15 bytes of a thread name.
  const std::string name(kWorkerThreadName.substr(0, 15));
  ::pthread_setname_np(running->worker.native_handle(), name.c_str());
  return WorkspaceWatcher(std::move(running));
}

}  // namespace quillbox::watcher
