/*
 * Runs the inotify watcher on real temporary folders and checks which paths it reports when a
 * filter refuses folders, when the kernel queue overflows and when the watch limit is hit. The
 * watcher calls `Recorder` from its delivery thread, while the test thread waits on the stored
 * results under the same mutex. To show that a path is not reported, a test touches it first, then
 * waits for a file touched later, and only then looks through the results.
 */
#include "platform/fs_events.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace quillbox::platform::fs_events {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `scratch` must stay declared before `path`, which is initialised from it.
struct TempDir {
  testing::ScratchDir scratch;
  fs::path path{scratch.path()};
};

/// Records what the delivery thread hands over; can hold the delivery thread on its first event.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<EventResult> results;
  bool hold = false;
  bool holding = false;

  // The handler keeps `this`, so the recorder has to outlive the watcher; the tests declare it
  // first, so it is destroyed last.
  Handler handler() {
    return [this](EventResult result) {
      std::unique_lock lock(mutex);
      results.push_back(std::move(result));
      cv.notify_all();
      if (hold) {
        holding = true;
        cv.notify_all();
        // Waiting gives up the mutex, so the test can still read `holding` and call `release`
        // while the delivery thread is stopped here.
        cv.wait(lock, [&] { return !hold; });
      }
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    cv.notify_all();
  }
  template <class Pred>
  bool wait_until_seen(Pred pred) {
    std::unique_lock lock(mutex);
    // Looks at all results so far, so an event that came before the call counts too. Returns false
    // after 10 seconds.
    return cv.wait_for(lock, 10s, [&] {
      for (const auto& r : results) {
        if (pred(r)) return true;
      }
      return false;
    });
  }
  /// Fails the test for an error result or a path that `refused` accepts.
  template <class Pred>
  void expect_no_path(Pred refused) {
    std::lock_guard lock(mutex);
    for (const auto& r : results) {
      // ASSERT leaves just this function, not the calling test.
      ASSERT_TRUE(r) << r.error();
      for (const auto& p : r->paths) EXPECT_FALSE(refused(p)) << p;
    }
  }
  bool saw_path(const std::string& path) {
    return wait_until_seen([&](const EventResult& r) {
      return r && std::find(r->paths.begin(), r->paths.end(), path) != r->paths.end();
    });
  }
};

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(InotifyWatcher, DirectoriesRefusedByTheFilterAreNeverWatched) {
  TempDir dir;
  fs::create_directories(dir.path / "app/skip/inner");
  fs::create_directories(dir.path / "app/keep");
  Recorder recorder;
  auto watcher = create_inotify_watcher(recorder.handler(), {[](std::size_t, std::string_view name) {
                                           return name != "skip";
                                         },
                                         std::nullopt});
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch_recursive(dir.path.string()));
  touch(dir.path / "app/skip/inner/a");
  touch(dir.path / "app/skip/b");
  fs::create_directories(dir.path / "app/keep/skip");  // created later: refused as well
  touch(dir.path / "app/keep/skip/c");
  // Touched last as the marker: once it is reported, events queued before it have been read.
  touch(dir.path / "app/keep/d");
  ASSERT_TRUE(recorder.saw_path((dir.path / "app/keep/d").string()));
  // The slash matters: the refused folder itself may be reported by its parent's watch, but
  // nothing inside it.
  recorder.expect_no_path([](const std::string& p) { return p.find("skip/") != std::string::npos; });
}

TEST(InotifyWatcher, AnOverflowedQueueAsksForARescanAndFoldersMadeMeanwhileGetWatched) {
  TempDir dir;
  fs::create_directories(dir.path / "app");
  Recorder recorder;
  // Set before the watcher exists, so the first event is sure to be held.
  recorder.hold = true;
  auto watcher = create_inotify_watcher(recorder.handler());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch_recursive(dir.path.string()));

  touch(dir.path / "app/first");
  {
    std::unique_lock lock(recorder.mutex);
    ASSERT_TRUE(recorder.cv.wait_for(lock, 10s, [&] { return recorder.holding; }));
  }
  // The delivery thread is held, so the kernel queue fills up past its limit.
  std::size_t limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  // Different names keep the kernel from merging the events, so each file adds at least one. The
  // extra 100 push the queue past its limit.
  for (std::size_t i = 0; i < limit + 100; ++i) {
    const int fd = ::open((dir.path / "app" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Made while the queue is full, so its own creation event is lost and the watcher has to find
  // the folders by itself.
  fs::create_directories(dir.path / "app/late/sub");
  recorder.release();
  ASSERT_TRUE(recorder.wait_until_seen([](const EventResult& r) { return r && r->needs_rescan; }));

  // Touched after the rescan was reported, so seeing it shows that the new subfolder is now
  // watched.
  touch(dir.path / "app/late/sub/file");
  EXPECT_TRUE(recorder.saw_path((dir.path / "app/late/sub/file").string()));
}

TEST(InotifyWatcher, ARootThatCannotBeWatchedLeavesNoWatchBehind) {
  TempDir dir;
  for (int i = 0; i < 4; ++i) fs::create_directories(dir.path / "big" / std::to_string(i));
  Recorder recorder;
  // "big" and its four subfolders need five watches, above the limit of 3. "small" with its one
  // subfolder needs two, which fit only if the failed attempt kept at most one.
  auto watcher = create_inotify_watcher(recorder.handler(), {{}, 3});
  ASSERT_TRUE(watcher) << watcher.error();
  auto watched = (*watcher)->watch_recursive((dir.path / "big").string());
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error(), "the inotify watch limit (fs.inotify.max_user_watches) is reached");
  // The failed root gave its watches back, so a small root still fits.
  fs::create_directories(dir.path / "small/a");
  ASSERT_TRUE((*watcher)->watch_recursive((dir.path / "small").string()));
  touch(dir.path / "big/0/x");
  touch(dir.path / "small/a/y");
  ASSERT_TRUE(recorder.saw_path((dir.path / "small/a/y").string()));
  const std::string unwatched = (dir.path / "big/0/x").string();
  recorder.expect_no_path([&](const std::string& p) { return p == unwatched; });

  auto missing = (*watcher)->watch_recursive((dir.path / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace quillbox::platform::fs_events
