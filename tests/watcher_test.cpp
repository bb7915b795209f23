#include "watcher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log.hpp"
#include "support/fake_clock.hpp"
#include "support/files.hpp"
#include "support/slowdown.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using platform::fs_events::Event;
using platform::fs_events::EventKind;
using watcher::Item;
using namespace std::chrono_literals;

Item change(std::string path, EventKind kind = EventKind::Modify) { return Event{kind, {std::move(path)}, false}; }

std::string describe(const models::LocalFsChanged& report) {
  std::string text = report.fullRescan ? "rescan" : "";
  for (const auto& c : report.changes) text += (text.empty() ? "" : " ") + c.rootId + ":" + c.folder;
  return text;
}

/// Captures warnings of the logging facade for one test.
class Warnings {
 public:
  Warnings() {
    log::set_sink([this](log::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(target) + ": " + std::string(message));
    });
  }
  ~Warnings() { log::set_sink({}); }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

// ---------------------------------------------------------------------------------------------
// Summarizing a batch

struct SummaryCase {
  const char* name;
  std::vector<Item> items;
  std::string expected;  // describe() of the report
};

TEST(SummarizeEvents, ReducesABatchToProjectFoldersOrARescan) {
  const std::vector<models::WorkspaceRoot> roots = {
      {"r2", "Two", "/ws/two/"}, {"r1", "One", "/ws/one"}, {"r3", "Nested", "/ws/one/inner"}};
  const std::string bad_utf8 = "\xff\xfe";
  const std::vector<SummaryCase> cases = {
      {"file deep in a project", {change("/ws/one/app/src/lib/x.rs")}, "r1:app"},
      {"inside an ignored folder", {change("/ws/one/app/node_modules/a/b.js"), change("/ws/one/app/target/x")}, ""},
      {"ignored names compare lower-cased", {change("/ws/one/app/Node_Modules/a"), change("/ws/one/app/DerivedData/x")}, ""},
      {"inside .git is reported", {change("/ws/one/app/.git/index")}, "r1:app"},
      {"a project named build", {change("/ws/one/build/main.c")}, "r1:build"},
      {"build below a project", {change("/ws/one/app/build/main.o")}, ""},
      {"trash and checkout folders", {change("/ws/one/.quillbox-trash/x"), change("/ws/one/.quillbox-checkout-42/y")}, ""},
      {"reserved names are case-sensitive", {change("/ws/one/.Quillbox-Trash/x")}, "r1:.Quillbox-Trash"},
      {"reserved names deeper are plain folders", {change("/ws/one/app/.quillbox-trash/x")}, "r1:app"},
      {"file directly in a root", {change("/ws/one/notes.txt", EventKind::Create)}, "r1:notes.txt"},
      {"the root itself", {change("/ws/one")}, "rescan"},
      {"a parent step below the root", {change("/ws/one/../elsewhere/x")}, "rescan"},
      {"invalid UTF-8 project name", {change("/ws/one/" + bad_utf8 + "/x")}, "rescan"},
      {"invalid UTF-8 deeper", {change("/ws/one/app/" + bad_utf8)}, "r1:app"},
      {"latest letter case wins", {change("/ws/one/Foo/a"), change("/ws/one/foo/b")}, "r1:foo"},
      {"Unicode case folding", {change("/ws/one/\xC3\x84rger/a"), change("/ws/one/\xC3\xA4rger/b")}, "r1:\xC3\xA4rger"},
      {"sorted by root id then lower-cased folder",
       {change("/ws/two/zeta"), change("/ws/one/beta"), change("/ws/two/Alpha"), change("/ws/one/Alpha")},
       "r1:Alpha r1:beta r2:Alpha r2:zeta"},
      {"whole components only", {change("/ws/onex/app/x"), change("/elsewhere/y")}, ""},
      {"first root in configured order", {change("/ws/one/inner/app/x")}, "r1:inner"},
      {"trailing slash and dot steps", {change("/ws/two/./app//x")}, "r2:app"},
      {"access events are ignored", {change("/ws/one/app/x", EventKind::Access)}, ""},
      {"lost events", {Event{EventKind::Other, {}, true}, change("/ws/one/app/x")}, "rescan r1:app"},
      {"error of the event service", {fail("queue broken")}, "rescan"},
      {"every path of an event", {Event{EventKind::Modify, {"/ws/one/old", "/ws/one/new"}, false}}, "r1:new r1:old"},
  };
  for (const auto& c : cases) {
    const auto report = watcher::summarize_events(c.items, roots, 7);
    EXPECT_EQ(describe(report), c.expected) << c.name;
    EXPECT_EQ(report.generation, 7u) << c.name;
  }
}

TEST(SummarizeEvents, WarnsOfEachErrorOfTheEventService) {
  Warnings warnings;
  (void)watcher::summarize_events({fail("queue broken")}, {}, 1);
  EXPECT_EQ(warnings.seen(),
            std::vector<std::string>{"quillbox_lib::watcher: The workspace watcher reported an error: queue broken"});
}

TEST(WatchesDirectory, SkipsOnlyFoldersWhoseChangesAreNeverReported) {
  struct {
    std::size_t depth;
    const char* name;
    bool watched;
  } cases[] = {{1, "build", true},           {1, "node_modules", true}, {1, ".quillbox-trash", false},
               {1, ".quillbox-checkout-7", false}, {2, ".quillbox-trash", true}, {2, "build", false},
               {3, "Target", false},          {2, ".git", true},         {2, "src", true}};
  for (const auto& c : cases) EXPECT_EQ(watcher::watches_directory(c.depth, c.name), c.watched) << c.depth << c.name;
}

// ---------------------------------------------------------------------------------------------
// Batching, driven by a fake clock and a fake event source

struct FakeSource {
  std::mutex mutex;
  platform::fs_events::Handler handler;
  std::vector<std::string> watched;
  std::set<std::string> refused;

  watcher::NativeFactory factory() {
    return [this](platform::fs_events::Handler h, platform::fs_events::DirectoryFilter)
               -> Result<std::unique_ptr<platform::fs_events::NativeWatcher>> {
      struct Native final : platform::fs_events::NativeWatcher {
        FakeSource* source;
        explicit Native(FakeSource* s) : source(s) {}
        ~Native() override {
          std::lock_guard lock(source->mutex);
          source->handler = nullptr;
        }
        Result<void> watch_recursive(const std::string& path) override {
          std::lock_guard lock(source->mutex);
          if (source->refused.contains(path)) return fail("refused");
          source->watched.push_back(path);
          return {};
        }
      };
      std::lock_guard lock(mutex);
      handler = std::move(h);
      return std::make_unique<Native>(this);
    };
  }
  void send(Item item) {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(handler);
    handler(std::move(item));
  }
};

/// Reports emitted by a watcher, with the fake time of each.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<models::LocalFsChanged, watcher::Clock::time_point>> list;
  std::shared_ptr<watcher::Clock> clock;
  bool failing = false;

  watcher::Emit emitter() {
    return [this](const models::LocalFsChanged& report) -> Result<void> {
      std::lock_guard lock(mutex);
      if (failing) {
        failing = false;
        return fail("window closed");
      }
      list.emplace_back(report, clock ? clock->now() : watcher::Clock::time_point{});
      cv.notify_all();
      return {};
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return list.size();
  }
  /// A copy of report `i`: a live watcher may still be adding to the list.
  models::LocalFsChanged at(std::size_t i) {
    std::lock_guard lock(mutex);
    return list.at(i).first;
  }
  /// Waits (bounded) until at least `n` reports arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return list.size() >= n; });
  }
};

class WatcherBatching : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  FakeSource source;
  Reports reports;
  std::vector<models::WorkspaceRoot> roots = {{"a", "A", "/ws/a"}, {"b", "B", "/ws/b"}};

  watcher::WorkspaceWatcher start(std::uint64_t generation) {
    reports.clock = clock;
    auto created = watcher::WorkspaceWatcher::create(roots, generation, reports.emitter(), {clock, source.factory()});
    EXPECT_TRUE(created) << created.error();
    return std::move(*created);
  }
  bool idle() { return clock->await_sleeper(watcher::Clock::time_point::max()); }
};

TEST_F(WatcherBatching, OneSavedFileIsReportedAfterHalfASecondOfQuiet) {
  auto watching = start(3);
  EXPECT_EQ(source.watched, (std::vector<std::string>{"/ws/a", "/ws/b"}));
  ASSERT_TRUE(idle());
  const auto t0 = clock->now();
  source.send(change("/ws/a/app/main.c"));
  ASSERT_TRUE(clock->await_sleeper(t0 + 500ms));
  clock->advance(499ms);
  ASSERT_TRUE(clock->await_sleeper(t0 + 500ms));  // still collecting
  EXPECT_EQ(reports.size(), 0u);
  clock->advance(1ms);
  ASSERT_TRUE(reports.wait_for(1));
  EXPECT_EQ(describe(reports.at(0)), "a:app");
  EXPECT_EQ(reports.at(0).generation, 3u);
  EXPECT_EQ(reports.list[0].second, t0 + 500ms);
}

TEST_F(WatcherBatching, AContinuousStreamIsReportedEveryFiveSecondsAndOnceAfterItStops) {
  auto watching = start(1);
  ASSERT_TRUE(idle());
  const auto t0 = clock->now();
  for (auto t = 0ms; t < 12000ms; t += 250ms) {
    source.send(change(t < 6000ms ? "/ws/a/app/x" : "/ws/b/lib/y"));
    clock->advance(250ms);
    ASSERT_TRUE(clock->await_any_sleeper()) << t.count();
  }
  ASSERT_EQ(reports.size(), 2u);
  clock->advance(250ms);
  ASSERT_TRUE(reports.wait_for(3));
  ASSERT_EQ(reports.list.size(), 3u);
  EXPECT_EQ(reports.list[0].second, t0 + 5000ms);
  EXPECT_EQ(reports.list[1].second, t0 + 10000ms);
  EXPECT_EQ(reports.list[2].second, t0 + 12250ms);
  EXPECT_EQ(describe(reports.at(0)), "a:app");
  EXPECT_EQ(describe(reports.at(1)), "a:app b:lib");
  EXPECT_EQ(describe(reports.at(2)), "b:lib");
}

TEST_F(WatcherBatching, ABatchWithNothingToReportSendsNothing) {
  auto watching = start(1);
  ASSERT_TRUE(idle());
  source.send(change("/ws/a/app/x", EventKind::Access));
  source.send(change("/ws/a/app/node_modules/y"));
  clock->advance(500ms);
  ASSERT_TRUE(idle());
  EXPECT_EQ(reports.size(), 0u);
  // An error alone still asks for a rescan.
  Warnings warnings;
  source.send(fail("lost track"));
  clock->advance(500ms);
  ASSERT_TRUE(reports.wait_for(1));
  EXPECT_EQ(describe(reports.at(0)), "rescan");
}

TEST_F(WatcherBatching, AFailedEmitIsAWarningAndLaterBatchesStillGoOut) {
  Warnings warnings;
  auto watching = start(1);
  reports.failing = true;
  ASSERT_TRUE(idle());
  source.send(change("/ws/a/app/x"));
  clock->advance(500ms);
  ASSERT_TRUE(idle());
  source.send(change("/ws/b/lib/x"));
  clock->advance(500ms);
  ASSERT_TRUE(reports.wait_for(1));
  EXPECT_EQ(describe(reports.at(0)), "b:lib");
  EXPECT_EQ(warnings.seen(), std::vector<std::string>{
                                 "quillbox_lib::watcher: Could not emit a workspace change event: window closed"});
}

TEST_F(WatcherBatching, AReplacedWatcherDropsItsOpenBatch) {
  {
    auto first = start(1);
    ASSERT_TRUE(idle());
    source.send(change("/ws/a/app/x"));
    ASSERT_TRUE(clock->await_sleeper(clock->now() + 500ms));
  }
  auto second = start(2);
  ASSERT_TRUE(idle());
  clock->advance(1000ms);
  source.send(change("/ws/b/lib/x"));
  clock->advance(500ms);
  ASSERT_TRUE(reports.wait_for(1));
  ASSERT_EQ(reports.list.size(), 1u);
  EXPECT_EQ(describe(reports.at(0)), "b:lib");
  EXPECT_EQ(reports.at(0).generation, 2u);
}

TEST_F(WatcherBatching, ARootThatCannotBeWatchedIsOnlyAWarning) {
  Warnings warnings;
  source.refused.insert("/ws/a");
  auto watching = start(1);
  EXPECT_EQ(source.watched, std::vector<std::string>{"/ws/b"});
  EXPECT_EQ(warnings.seen(),
            std::vector<std::string>{"quillbox_lib::watcher: Could not watch workspace root A at /ws/a: refused"});
}

TEST(WorkspaceWatcher, FailsWhenTheEventServiceCannotStart) {
  watcher::Seams seams;
  seams.native = [](platform::fs_events::Handler, platform::fs_events::DirectoryFilter)
      -> Result<std::unique_ptr<platform::fs_events::NativeWatcher>> { return fail("no inotify"); };
  auto created = watcher::WorkspaceWatcher::create({}, 1, [](const models::LocalFsChanged&) -> Result<void> { return {}; },
                                                   std::move(seams));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Could not initialize workspace watching: no inotify");
}

// ---------------------------------------------------------------------------------------------
// Real inotify on a temporary workspace, real time

class TempWorkspace {
 public:
  fs::path root(const std::string& name) const {
    fs::create_directories(path_ / name);
    return path_ / name;
  }

 private:
  testing::ScratchDir scratch_;
  fs::path path_{scratch_.path()};
};

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class RealWatcher : public ::testing::Test {
 protected:
  TempWorkspace workspace;
  Reports reports;

  watcher::WorkspaceWatcher start(std::vector<models::WorkspaceRoot> roots, watcher::Seams seams = {}) {
    auto created = watcher::WorkspaceWatcher::create(std::move(roots), 9, reports.emitter(), std::move(seams));
    EXPECT_TRUE(created) << created.error();
    return std::move(*created);
  }
  /// Everything reported until `n` reports arrived (or 10 s passed).
  std::set<std::string> reported(std::size_t n = 1) {
    reports.wait_for(n);
    std::lock_guard lock(reports.mutex);
    std::set<std::string> seen;
    for (const auto& [report, at] : reports.list) seen.insert(describe(report));
    return seen;
  }
};

TEST_F(RealWatcher, AFileDeepInAProjectGivesOneChangeForThatProject) {
  const auto root = workspace.root("ws");
  fs::create_directories(root / "app/src/deep/er");
  fs::create_directories(root / "other");
  auto watching = start({{"w", "WS", root.string()}});
  touch(root / "app/src/deep/er/file.txt");
  EXPECT_EQ(reported(), std::set<std::string>{"w:app"});
  EXPECT_EQ(reports.at(0).generation, 9u);
}

TEST_F(RealWatcher, ABurstOfTenThousandChangesGivesOneBatch) {
  // Real inotify, but the quiet period runs on a fake clock, so however slowly the burst is made
  // and read, no batch closes before the test moves time on.
  const auto root = workspace.root("ws");
  fs::create_directories(root / "app/data");
  auto clock = std::make_shared<testing::FakeClock>();
  reports.clock = clock;
  // Notes each marker folder the watcher receives; inotify keeps the order of changes, so once the
  // last marker arrived every change before it did too.
  std::mutex mutex;
  std::condition_variable arrived;
  std::set<std::string> markers;
  auto noting = [&](platform::fs_events::Handler handler, platform::fs_events::DirectoryFilter filter) {
    return platform::fs_events::create_inotify_watcher(
        [&, handler](Item item) {
          if (item) {
            std::lock_guard lock(mutex);
            for (const auto& path : item->paths)
              if (path.find("/marker-") != std::string::npos) markers.insert(path.substr(path.rfind('/') + 1));
            arrived.notify_all();
          }
          handler(std::move(item));
        },
        {std::move(filter), std::nullopt});
  };
  auto watching = start({{"w", "WS", root.string()}}, {clock, noting});
  ASSERT_TRUE(clock->await_sleeper(watcher::Clock::time_point::max()));
  const auto t0 = clock->now();
  for (int i = 0; i < 10000; ++i) {
    const int fd = ::open((root / "app/data" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // A marker made while the kernel queue overflowed is lost; the next one is not.
  bool caught_up = false;
  for (int i = 0; i < 100 && !caught_up; ++i) {
    const std::string marker = "marker-" + std::to_string(i);
    fs::create_directory(root / "app/data" / marker);
    std::unique_lock lock(mutex);
    caught_up = arrived.wait_for(lock, testing::scaled(std::chrono::milliseconds(1000)),
                                 [&] { return markers.contains(marker); });
  }
  ASSERT_TRUE(caught_up);
  EXPECT_EQ(reports.size(), 0u);
  clock->advance(500ms);
  ASSERT_TRUE(reports.wait_for(1));
  // The worker went back to waiting (changes the watcher reads from now on, such as those of a
  // new marker folder's watch, belong to a later batch) having sent the burst as one report.
  ASSERT_TRUE(clock->await_any_sleeper());
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.list[0].second, t0 + 500ms);
  const auto report = reports.at(0);
  // A kernel queue overflow is the one acceptable alternative to naming the project.
  EXPECT_TRUE(describe(report) == "w:app" || report.fullRescan) << describe(report);
}

TEST_F(RealWatcher, RenamingAProjectReportsBothNames) {
  const auto root = workspace.root("ws");
  fs::create_directories(root / "Before/src");
  auto watching = start({{"w", "WS", root.string()}});
  fs::rename(root / "Before", root / "After");
  EXPECT_EQ(reported(), std::set<std::string>{"w:After w:Before"});
  // The moved tree is watched under its new name.
  touch(root / "After/src/new.c");
  const auto seen = reported(2);
  EXPECT_TRUE(seen.contains("w:After")) << ::testing::PrintToString(seen);
}

TEST_F(RealWatcher, FoldersCreatedLaterAreWatched) {
  const auto root = workspace.root("ws");
  fs::create_directories(root / "app");
  auto watching = start({{"w", "WS", root.string()}});
  fs::create_directories(root / "app/new/deeper");
  ASSERT_TRUE(reports.wait_for(1));
  touch(root / "app/new/deeper/file.txt");
  ASSERT_TRUE(reports.wait_for(2));
  EXPECT_EQ(describe(reports.at(1)), "w:app");
}

TEST_F(RealWatcher, RemovingARootAsksForARescan) {
  const auto root = workspace.root("ws");
  const auto other = workspace.root("other");
  auto watching = start({{"w", "WS", root.string()}, {"o", "Other", other.string()}});
  fs::remove_all(root);
  EXPECT_TRUE(reports.wait_for(1));
  EXPECT_TRUE(reports.at(0).fullRescan);
}

TEST_F(RealWatcher, AtTheWatchLimitTheRootIsAWarningAndOthersAreStillWatched) {
  Warnings warnings;
  const auto big = workspace.root("big");
  for (int i = 0; i < 5; ++i) fs::create_directories(big / ("p" + std::to_string(i)));
  const auto small = workspace.root("small");
  watcher::Seams seams;
  seams.native = [](platform::fs_events::Handler handler, platform::fs_events::DirectoryFilter filter) {
    return platform::fs_events::create_inotify_watcher(std::move(handler), {std::move(filter), 4});
  };
  auto watching = start({{"b", "Big", big.string()}, {"s", "Small", small.string()}}, std::move(seams));
  EXPECT_EQ(warnings.seen(),
            std::vector<std::string>{"quillbox_lib::watcher: Could not watch workspace root Big at " + big.string() +
                                     ": the inotify watch limit (fs.inotify.max_user_watches) is reached"});
  touch(big / "p1/x");
  touch(small / "app/x");
  EXPECT_EQ(reported(), std::set<std::string>{"s:app"});
}

// Threads of this process carrying the names the watcher gives its own.
std::size_t watcher_threads() {
  const std::string worker(watcher::kWorkerThreadName.substr(0, 15));
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == worker || name == "qb-fs-events") ++count;
  }
  return count;
}

// Open descriptors of the kinds the watcher opens: an inotify instance and an eventfd.
std::size_t watcher_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = fs::read_symlink(entry.path(), error).string();
    if (target == "anon_inode:inotify" || target == "anon_inode:[eventfd]") ++count;
  }
  return count;
}

TEST_F(RealWatcher, DroppingAHundredWatchersLeavesNoThreadOrDescriptor) {
  const auto root = workspace.root("ws");
  fs::create_directories(root / "app/src");
  // Only what a watcher starts is counted: a sanitizer's or a library's helper thread may come
  // and go meanwhile.
  const std::size_t threads = watcher_threads();
  const std::size_t descriptors = watcher_descriptors();
  for (int i = 0; i < 100; ++i) {
    auto watching = start({{"w", "WS", root.string()}});
    if (i == 0) {
      EXPECT_EQ(watcher_threads(), threads + 2);          // the worker and the event reader
      EXPECT_EQ(watcher_descriptors(), descriptors + 2);  // the inotify instance and the reader's wake-up
    }
    if (i % 10 == 0) touch(root / "app/src" / std::to_string(i));
  }
  EXPECT_EQ(watcher_threads(), threads);
  EXPECT_EQ(watcher_descriptors(), descriptors);
}

TEST_F(RealWatcher, TheWorkerThreadCarriesItsName) {
  const auto root = workspace.root("ws");
  auto watching = start({{"w", "WS", root.string()}});
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  EXPECT_TRUE(names.contains("quillbox-worksp")) << ::testing::PrintToString(names);
}

}  // namespace
}  // namespace quillbox
