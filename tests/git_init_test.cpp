#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "project_git.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace quillbox::project_git {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// A name's own white space at its end is part of the folder's path, wherever Git answers it.
TEST(GitInitialize, CreatesARepositoryOnMainOnlyWhenThereIsNone) {
  ScratchDir dir;
  for (const std::string name : {"plain", "notes ", "notes\n", "notes\t \n"}) {
    SCOPED_TRACE(name);
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    testing::write_file((folder / "notes.txt").string(), "x");
    auto created = initialize(folder);
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(*created);
    EXPECT_EQ(testing::git_in(folder, {"symbolic-ref", "--short", "HEAD"}), "main");
    // Nothing staged or committed.
    EXPECT_EQ(testing::git_in(folder, {"status", "--porcelain"}), "?? notes.txt");

    auto again = initialize(folder);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
  }
}

// Git stopped half-way through (here by a file-size limit of 0, leaving its lock on HEAD) leaves the
// folder as it was: the .git this call made goes, and the next attempt creates the repository.
TEST(GitInitialize, AFailureLeavesNoHalfMadeRepository) {
  ScratchDir dir;
  const fs::path folder = dir / "plain";
  fs::create_directories(folder);
  testing::write_file((folder / "notes.txt").string(), "x");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit none = before;
  none.rlim_cur = 0;
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  auto failed = initialize(folder);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), ::testing::StartsWith("Could not initialize the local Git repository: "));
  EXPECT_FALSE(fs::exists(folder / ".git"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));

  auto created = initialize(folder);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
}

// Another writer works on the folder's .git between the steps of the call (the seam stands in
// for its timing). The call fails, and its .git goes only while every file in it is what its own
// `git init` wrote; anything else stays, and the message names what was found.
TEST(GitInitialize, AFailedCallRemovesOnlyWhatItsOwnGitInitWrote) {
  ScratchDir dir;
  struct Case {
    std::string label;
    std::string meddle_at;  // where the other writer works
    std::string fail_at;    // where the call then fails; none: it fails on its own
    std::function<void(const fs::path&)> meddle;
    std::string found;  // what the message names; empty: the .git is removed
    std::string error = "injected failure";
  };
  const std::vector<Case> cases = {
      {"nothing else", "created", "created", {}, ""},
      {"nothing else after git init", "recorded", "recorded", {}, ""},
      // The user's own `git init` lands in the folder first: ours reinitializes it and keeps
      // its branch, and the user goes on configuring it.
      {"the user's repository", "created", "",
       [&](const fs::path& f) {
         testing::git_in(f, {"init", "-q", "--template=", "-b", "trunk"});
         testing::git_in(f, {"config", "remote.origin.url", "git@example.com:me/mine.git"});
       },
       ".git/", "Git initialized branch trunk, expected main"},
      {"a setting written before the record", "initialized", "recorded",
       [](const fs::path& f) { testing::git_in(f, {"config", "user.name", "Me"}); }, ".git/config"},
      {"a setting written after the record", "recorded", "recorded",
       [](const fs::path& f) { testing::git_in(f, {"config", "my.setting", "precious"}); }, ".git/config"},
      // A `git init` that failed is held to what `git init` writes.
      {"a branch of the user's", "created", "created",
       [](const fs::path& f) { testing::write_file((f / ".git/HEAD").string(), "ref: refs/heads/trunk\n"); },
       ".git/HEAD"},
      {"a folder of refs", "created", "created",
       [](const fs::path& f) { fs::create_directories(f / ".git/refs/heads/feature"); }, ".git/refs"},
      {"a pack", "created", "created",
       [](const fs::path& f) {
         fs::create_directories(f / ".git/objects/pack");
         testing::write_file((f / ".git/objects/pack/pack-mine.pack").string(), "PACK");
       },
       ".git/objects"},
      {"a lock holding more than git init writes", "created", "created",
       [](const fs::path& f) { testing::write_file((f / ".git/config.lock").string(), "[core]\n\tbare = true\n"); },
       ".git/config.lock"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = dir / ("f" + std::to_string(n++));
    fs::create_directories(folder);
    testing::write_file((folder / "notes.txt").string(), "x");
    auto failed = initialize(folder, [&](std::string_view point) -> Result<void> {
      if (point == c.meddle_at && c.meddle) c.meddle(folder);
      if (point == c.fail_at) return fail("injected failure");
      return {};
    });
    ASSERT_FALSE(failed);
    if (c.found.empty()) {
      EXPECT_EQ(failed.error(), c.error);
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / ".git")));
      continue;
    }
    EXPECT_THAT(failed.error(), ::testing::StartsWith(c.error + ". Cleanup also failed: The new Git repository holds " +
                                                      c.found));
    EXPECT_THAT(failed.error(), ::testing::EndsWith(", which this Git initialization did not write; Quillbox "
                                                    "preserved the repository"));
    EXPECT_TRUE(fs::is_directory(folder / ".git"));
  }
  // What the users wrote is all there.
  EXPECT_EQ(testing::git_in(dir / "f2", {"config", "remote.origin.url"}), "git@example.com:me/mine.git");
  EXPECT_EQ(testing::git_in(dir / "f2", {"symbolic-ref", "HEAD"}), "refs/heads/trunk");
  EXPECT_EQ(testing::git_in(dir / "f4", {"config", "my.setting"}), "precious");
  EXPECT_EQ(testing::read_file(dir / "f5/.git/HEAD"), "ref: refs/heads/trunk\n");
  EXPECT_TRUE(fs::is_directory(dir / "f6/.git/refs/heads/feature"));
  EXPECT_EQ(testing::read_file(dir / "f7/.git/objects/pack/pack-mine.pack"), "PACK");
}

TEST(GitInitialize, AFolderInsideAnotherWorktreeGetsItsOwnRepository) {
  ScratchDir dir;
  const fs::path outer = testing::make_repo(dir / "outer");
  fs::create_directories(outer / "inner");
  auto created = initialize(outer / "inner");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  EXPECT_TRUE(fs::is_directory(outer / "inner/.git"));
}

TEST(GitInitialize, RefusesMetadataItCannotTrust) {
  ScratchDir dir;
  const fs::path real = testing::make_repo(dir / "real");

  const fs::path pointer = dir / "pointer";
  fs::create_directories(pointer);
  testing::write_file((pointer / ".git").string(), "gitdir: " + (real / ".git").string() + "\n");
  const fs::path linked = dir / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(real / ".git", linked / ".git");
  for (const fs::path& folder : {pointer, linked}) {
    auto refused = initialize(folder);
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error(),
              "The folder already contains non-directory .git metadata; refresh the project before initializing");
  }

  const fs::path damaged = dir / "damaged";
  fs::create_directories(damaged / ".git");
  auto broken = initialize(damaged);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with(
      "The folder already contains .git metadata but is not a valid Git worktree: Could not verify the initialized Git "
      "worktree: "))
      << broken.error();
  // Metadata it found is never removed.
  EXPECT_TRUE(fs::is_directory(damaged / ".git"));
}

}  // namespace
}  // namespace quillbox::project_git
