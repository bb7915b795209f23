#include "platform/scratch.hpp"

#include "support/files.hpp"
#include "support/git_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbox {
namespace {

namespace fs = std::filesystem;
namespace scratch = platform::scratch;

// The temporary folder of these tests, and a folder outside it with a file that must stay.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", temp.path());
    testing::write_file(outside / "kept", "kept\n");
  }

  testing::ScratchDir temp;
  testing::ScratchDir outside;

 private:
  testing::ScopedEnv env_;
};

// A folder is private, named for its purpose, and goes with what it holds; a link in it is
// removed, not followed.
TEST_F(Scratch, AFolderIsPrivateAndGoesWithItsContent) {
  fs::path made;
  {
    auto folder = scratch::Folder::create(scratch::Purpose::Scan);
    ASSERT_TRUE(folder) << folder.error();
    made = folder->path();
    EXPECT_EQ(made.parent_path(), fs::path(temp.path()));
    EXPECT_TRUE(made.filename().string().starts_with("quillbox-scan-")) << made;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(made / "objects/ab");
    testing::write_file((made / "objects/ab/cd").string(), "blob\n");
    fs::create_directory_symlink(outside.path(), made / "objects/link");
    const scratch::Folder moved = std::move(*folder);  // one owner removes it
    EXPECT_TRUE(fs::exists(made / "objects/ab/cd"));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
  EXPECT_TRUE(testing::exists(outside / "kept"));
}

// Another process that makes a folder and reports its path; it then waits to be told to end
// (`release`), or to be killed.
struct OtherRun {
  pid_t pid = -1;
  std::string folder;
  int release = -1;

  explicit OtherRun(scratch::Purpose purpose) {
    int report[2], wait[2];
    if (::pipe(report) != 0 || ::pipe(wait) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      ::close(wait[1]);
      auto made = scratch::Folder::create(purpose);
      const std::string path = made ? made->path().string() : std::string();
      (void)!::write(report[1], path.data(), path.size());
      ::close(report[1]);
      char byte;
      (void)!::read(wait[0], &byte, 1);
      ::_exit(0);  // its folder stays, as after a crash
    }
    ::close(report[1]);
    ::close(wait[0]);
    release = wait[1];
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0) folder.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
  }
  void end(int signal) {
    if (signal != 0) ::kill(pid, signal);
    ::close(release);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// The clean-up of a start removes the program's folders whose run is gone (killed while it held
// one, or ended without removing it, or older ones never held) and keeps those a live run holds,
// its own and another process's, and whatever is not the program's.
TEST_F(Scratch, TheCleanUpRemovesOnlyFoldersNoLiveRunHolds) {

  auto own = scratch::Folder::create(scratch::Purpose::Scan);
  ASSERT_TRUE(own) << own.error();
  OtherRun live(scratch::Purpose::Push);
  OtherRun killed(scratch::Purpose::Scan);
  ASSERT_FALSE(live.folder.empty());
  ASSERT_FALSE(killed.folder.empty());
  testing::write_file(killed.folder + "/index", "index\n");
  killed.end(SIGKILL);
  fs::create_directories(temp / "quillbox-hooks-older/inner");
  fs::create_directories(temp / "quillbox-notes");
  fs::create_directory_symlink(outside.path(), temp / "quillbox-scan-link");

  EXPECT_EQ(scratch::remove_abandoned(temp.path()), 2u);
  EXPECT_TRUE(fs::exists(own->path()));
  EXPECT_TRUE(fs::exists(live.folder));
  EXPECT_FALSE(fs::exists(killed.folder));
  EXPECT_FALSE(fs::exists(temp / "quillbox-hooks-older"));
  EXPECT_TRUE(fs::exists(temp / "quillbox-notes"));
  EXPECT_TRUE(fs::is_symlink(temp / "quillbox-scan-link"));
  EXPECT_TRUE(testing::exists(outside / "kept"));

  // The other run ends without removing its folder: the next clean-up takes it.
  live.end(0);
  EXPECT_EQ(scratch::remove_abandoned(temp.path()), 1u);
  EXPECT_FALSE(fs::exists(live.folder));
  EXPECT_TRUE(fs::exists(own->path()));
}

}  // namespace
// Starts clean up beside runs that make folders (parallel instances, parallel tests): a folder
// taken by a clean-up in the moment between its making and its lock is made again, never lost.
TEST_F(Scratch, MakingAFolderOutlastsCleanUpsRunningBesideIt) {
  std::atomic<bool> done{false};
  std::jthread cleaning([&] {
    while (!done.load()) (void)scratch::remove_abandoned(temp.path());
  });
  struct Stop {
    std::atomic<bool>& done;
    ~Stop() { done.store(true); }
  } stop{done};
  for (int i = 0; i < 2000; ++i) {
    auto folder = scratch::Folder::create(scratch::Purpose::Scan);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(fs::is_directory(folder->path()));
  }
}

}  // namespace quillbox
