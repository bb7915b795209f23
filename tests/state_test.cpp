/*
 * Runs state::AppState against files in a scratch home folder and checks what callers, memory and
 * disk see when saves fail, a change throws, leases collide, or scans and watcher configurations
 * overlap. SetUp fills one set of inputs and make() builds a state from them, so a test that needs
 * other behaviour changes the inputs before it creates its state. catalog_file() reads the saved
 * bytes, which lets a test tell a change kept in memory from one that was written. Failing saves
 * are switched by an atomic flag shared with the failpoint, so a single state can meet both
 * failing and working saves.
 */
#include "state.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillbox {
namespace {

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_ / "Builds/alpha");
    testing::write_file(home_ / "Builds/alpha/README.md", "# alpha\n");
    inputs_.home = home_.path();
    inputs_.user_data_dir = home_ / "data";
    inputs_.builds_dir = home_ / "Builds";
    // The lambda holds its own shared pointer to the flag, so copies of the inputs still obey a
    // later store(). While the flag is set, every step that asks gets EACCES; 0 lets the step go
    // on.
    inputs_.catalog_io.failpoint = [fail = fail_catalog_writes_](storage::Step, const std::string&) {
      return fail->load() ? EACCES : 0;
    };
  }

  // A failed create is recorded as a test failure and gives null, so callers assert on the pointer
  // before using it. ASSERT macros cannot be used here because they return void.
  std::unique_ptr<state::AppState> make() {
    auto built = state::AppState::create(inputs_);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    return built ? std::move(*built) : nullptr;
  }

  std::string catalog_file() { return testing::read_file(home_ / "data/com.tarvane.quillbox/catalog.json"); }

  testing::ScratchDir home_;
  state::Inputs inputs_;
  std::shared_ptr<std::atomic<bool>> fail_catalog_writes_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(StateTest, NeedsAUserDataFolder) {
  inputs_.user_data_dir.reset();
  auto built = state::AppState::create(inputs_);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "Could not determine the application data directory");
}

TEST_F(StateTest, WritersCommitOnlyWhatWasSaved) {
  auto state = make();
  ASSERT_TRUE(state);
  const std::string before = catalog_file();

  // The entry is appended before the refusal, so this passes only if the change works on something
  // that is thrown away when it returns an error.
  auto refused = state->update_catalog([](catalog::ProjectCatalog& c) -> Result<void> {
    catalog::append_activity(c, "link", "alpha", "success", std::nullopt);
    return fail("change refused");
  });
  EXPECT_EQ(refused.error(), "change refused");

  fail_catalog_writes_->store(true);
  auto unsaved = state->record_activity("protect", "alpha", "success", "Destructive actions are blocked");
  ASSERT_FALSE(unsaved.has_value());
  fail_catalog_writes_->store(false);
  // One look covers both failures: neither the refused "link" entry nor the unsaved "protect"
  // entry may show in memory, and the file must still have its first bytes.
  EXPECT_TRUE(state->project_catalog()->activity.empty());
  EXPECT_EQ(catalog_file(), before);

  // The same call now succeeds, so a failed save does not block later ones. The size of 1 also
  // shows that the failed attempts were not kept and added later.
  auto saved = state->record_activity("protect", "alpha", "success", "Destructive actions are blocked");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  ASSERT_EQ(state->project_catalog()->activity.size(), 1u);
  EXPECT_EQ(state->project_catalog()->activity[0].action, "protect");
  EXPECT_NE(catalog_file().find("Destructive actions are blocked"), std::string::npos);
}

TEST_F(StateTest, TheNextStartRemovesWhatKilledSavesLeft) {
  const std::string data = home_ / "data/com.tarvane.quillbox";
  // This state is destroyed at the end of the statement, so none is alive in the parent while the
  // child runs.
  ASSERT_TRUE(make());
  const std::string before = catalog_file();
  auto killed = inputs_;
  killed.catalog_io.failpoint = [](storage::Step step, const std::string&) {
    // The step is announced before the rename happens, so the child dies with its temporary file
    // written and the catalog untouched. _exit runs no destructors, which leaves the file behind
    // as a kill would.
    if (step == storage::Step::Rename) ::_exit(42);
    return 0;
  };
  ASSERT_EQ(testing::run_in_child([&] {
              auto state = state::AppState::create(killed);
              if (state) (void)(*state)->record_activity("protect", "alpha", "success", std::nullopt);
            }),
            42);
  ASSERT_EQ(testing::temp_files(data).size(), 1u);
  testing::write_file(data + "/.tmpAbC123", "not ours");

  ASSERT_TRUE(make());
  EXPECT_EQ(testing::temp_files(data), std::vector<std::string>{".tmpAbC123"});
  EXPECT_EQ(catalog_file(), before);
}

TEST_F(StateTest, AHolderThatFailsLeavesTheCatalogLockUnusable) {
  auto state = make();
  ASSERT_TRUE(state);
  // The exception reaches the caller, and from then on reads and writes of the catalog return an
  // error instead of showing what may be a half-made change.
  EXPECT_THROW((void)state->update_catalog([](catalog::ProjectCatalog&) -> Result<void> {
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  const std::string text = "The project catalog lock is unavailable";
  EXPECT_EQ(state->project_catalog().error(), text);
  EXPECT_EQ(state->record_activity("link", "alpha", "success", std::nullopt).error(), text);
  EXPECT_EQ(state->local_protection({"builds", "alpha"}).error(), text);
  // Other documents keep working.
  EXPECT_TRUE(state->workspace_settings().has_value());
}

TEST_F(StateTest, RootsAreFoundByExactId) {
  auto state = make();
  ASSERT_TRUE(state);
  auto settings = *state->workspace_settings();
  ASSERT_FALSE(settings.roots.empty());
  const std::string id = settings.roots[0].id;
  EXPECT_EQ(state->workspace_root(id)->path, settings.roots[0].path);
  EXPECT_EQ(state->default_workspace_root()->id, settings.defaultRootId);
  std::string other_case = id;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (auto& ch : other_case) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // An id without lower-case letters would come out unchanged, and the lookup below would then
  // prove nothing.
  ASSERT_NE(other_case, id);
  EXPECT_EQ(state->workspace_root(other_case).error(), "Unknown workspace root: " + other_case);
}

TEST_F(StateTest, LeasesExcludeEachOtherUntilReleased) {
  auto state = make();
  ASSERT_TRUE(state);
  const std::filesystem::path project = home_ / "Builds/alpha";
  {
    auto first = state->acquire_operation(project);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(state->acquire_operation(project).error(), "Another operation is already using this project folder");
    EXPECT_TRUE(state->acquire_operation(home_ / "Builds/Alpha").has_value());  // paths compare exactly
    // The claim moves with the lease: `first` is still in scope but must no longer count, and the
    // folder stays taken until `moved` is destroyed at the end of the block.
    auto moved = std::move(*first);
    EXPECT_FALSE(state->acquire_operation(project).has_value());
  }
  EXPECT_TRUE(state->acquire_operation(project).has_value());
}

TEST_F(StateTest, OnlyTheNewestScanAppliesItsDiscoveries) {
  auto state = make();
  ASSERT_TRUE(state);
  auto settings = *state->workspace_settings();
  const std::string root = settings.roots[0].id;
  std::unordered_set<std::string> all = {root};

  auto first = *state->begin_project_scan();
  auto second = *state->begin_project_scan();
  EXPECT_EQ(second, first + 1);
  const std::string before = catalog_file();

  models::ScanEntry entry;
  entry.rootId = root;
  entry.rootLabel = settings.roots[0].label;
  entry.folder = "alpha";
  // Each call gets its own copy of the entry, because a successful reconcile fills in
  // discoveredAt. A refused one must leave the copy as it was.
  std::vector<models::ScanEntry> stale = {entry};
  auto superseded = state->reconcile_project_discoveries(first, stale, {}, all, &all);
  EXPECT_EQ(superseded.error(), "The local scan was superseded by a newer request");
  EXPECT_FALSE(stale[0].discoveredAt.has_value());
  EXPECT_TRUE(state->project_catalog()->discoveries.empty());
  EXPECT_EQ(catalog_file(), before);

  std::vector<models::ScanEntry> fresh = {entry};
  ASSERT_TRUE(state->reconcile_project_discoveries(second, fresh, {}, all, &all).has_value());
  EXPECT_TRUE(fresh[0].discoveredAt.has_value());
  ASSERT_EQ(state->project_catalog()->discoveries.size(), 1u);
  EXPECT_NE(catalog_file(), before);

  // Nothing new to record: the file is not written again.
  const std::string after = catalog_file();
  auto third = *state->begin_project_scan();
  // This copy has no discoveredAt, so alpha has to be recognised from the discovery already in the
  // catalog.
  std::vector<models::ScanEntry> again = {entry};
  ASSERT_TRUE(state->reconcile_project_discoveries(third, again, {}, all, &all).has_value());
  EXPECT_EQ(catalog_file(), after);
}

// A configuration that began later must never be replaced by one that began earlier. The first
// configuration is held inside its watcher's creation until the second has finished (or for a
// while, when the second has to wait for it).
TEST_F(StateTest, AnOlderWatcherConfigurationIsNeverInstalledLast) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int created = 0;
    bool first_waiting = false;
    bool second_done = false;
  };
  auto gate = std::make_shared<Gate>();
  inputs_.watcher_seams.native = [gate](platform::fs_events::Handler handler,
                                        platform::fs_events::DirectoryFilter filter) {
    std::unique_lock lock(gate->mutex);
    // Call 1 passes straight through, call 2 comes from the thread and is held, and call 3 comes
    // from the main thread and passes.
    if (++gate->created == 2) {  // the first racer (the first call built generation 1)
      gate->first_waiting = true;
      gate->changed.notify_all();
      // Waiting releases the mutex, so call 3 can get in. The time limit prevents a deadlock when
      // the second configuration cannot proceed until this one returns.
      gate->changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return gate->second_done; });
    }
    lock.unlock();
    return platform::fs_events::create_inotify_watcher(std::move(handler), {.filter = std::move(filter)});
  };
  auto state = make();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->configure_workspace_watcher().has_value());  // generation 1
  EXPECT_EQ(*state->running_watcher_generation(), std::optional<std::uint64_t>(1u));

  std::thread first([&] { EXPECT_TRUE(state->configure_workspace_watcher().has_value()); });
  {
    std::unique_lock lock(gate->mutex);
    // The second configuration may start only once the first is inside its creation; otherwise the
    // order of the two would be left to chance.
    gate->changed.wait(lock, [&] { return gate->first_waiting; });
  }
  EXPECT_TRUE(state->configure_workspace_watcher().has_value());
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the waiter's check
    // and its sleep.
    std::lock_guard lock(gate->mutex);
    gate->second_done = true;
  }
  gate->changed.notify_all();
  first.join();

  EXPECT_EQ(state->watcher_generation(), 3u);
  // The held configuration began as generation 2 and may well finish last, yet generation 3 must
  // be the one running.
  EXPECT_EQ(*state->running_watcher_generation(), std::optional<std::uint64_t>(3u));
}

}  // namespace
}  // namespace quillbox
