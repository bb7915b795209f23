#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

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
