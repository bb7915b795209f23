// Git facts of a project: origin cleaning, GitHub coordinates, the porcelain reader, and the
// whole entry on real repositories in every state the page shows.
#include "project_git.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace scanner = quillbox::scanner;
namespace models = quillbox::models;
using quillbox::testing::git_in;
using quillbox::testing::init_repo;
using quillbox::testing::commit_file;
using quillbox::testing::ScratchDir;
using quillbox::testing::write_file;

namespace {

TEST(CleanRemoteTest, NoCredentialsQueryOrLocalPathReachThePage) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://github.com/Owner/Repo.git", "https://github.com/Owner/Repo.git"},
      {"https://user:ghp_secretToken@github.com/o/r.git", "https://github.com/o/r.git"},
      {"https://x-access-token:tok@GitHub.COM/o/r?private_token=abc#frag", "https://github.com/o/r"},
      {"https://ghp_onlyAToken@gitlab.example.org:8443/group/sub/r", "https://gitlab.example.org:8443/group/sub/r"},
      {"ssh://git@github.com/o/r.git", "ssh://github.com/o/r.git"},
      {"ssh://deploy:pw@host.example:2222/srv/r", "ssh://host.example:2222/srv/r"},
      {"file:///srv/git/r.git", "file:///srv/git/r.git"},
      {"git@github.com:Owner/Repo.git", "git@github.com:Owner/Repo.git"},
      {"GIT@bitbucket.org:o/r", "git@bitbucket.org:o/r"},
      {"ghp_token@github.com:o/r.git", "[redacted]@github.com:o/r.git"},
      {"gitx@host:o/r", "[redacted]@host:o/r"},
      {"/srv/git/r.git", "[local filesystem remote]"},
      {"./sibling", "[local filesystem remote]"},
      {"../sibling.git", "[local filesystem remote]"},
      {"sibling", "[unrecognized remote]"},
      {"relative/path", "[unrecognized remote]"},
      {"git@host:", "[unrecognized remote]"},
      {"@host:path", "[redacted]@host:path"},
      {"user@:path", "[unrecognized remote]"},
      {"ghp_tok3n:x-oauth-basic@github.com:o/r", "[unrecognized remote]"},
      // A user name and password before an scp-like host would read as a URL scheme and path.
      {"deploy:s3cret@git.example.com:repo.git", "[unrecognized remote]"},
      {"github.com:owner/repo.git", "github.com:owner/repo.git"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(scanner::clean_remote(raw), shown) << raw;
}

TEST(CoordinateFromPathTest, OwnerAndNameLowerCasedWithoutSuffix) {
  using C = scanner::RepoCoordinate;
  EXPECT_EQ(scanner::coordinate_from_path("/Owner/My-Repo.git"), (C{"owner", "my-repo"}));
  EXPECT_EQ(scanner::coordinate_from_path("Owner/Repo/"), (C{"owner", "repo"}));
  EXPECT_EQ(scanner::coordinate_from_path("//o/r//"), (C{"o", "r"}));
  EXPECT_EQ(scanner::coordinate_from_path("o/Repo.GIT"), (C{"o", "repo.git"}));
  EXPECT_EQ(scanner::coordinate_from_path("\xC3\x84rger/\xC3\x96l"), (C{"\xC3\xA4rger", "\xC3\xB6l"}));
  for (const char* refused : {"o/.git", "single", "o//r", "a/b/c", "", "/", "/r"}) {
    EXPECT_FALSE(scanner::coordinate_from_path(refused)) << refused;
  }
}

TEST(PorcelainTest, HeadersAndChangedEntries) {
  const auto health = scanner::parse_porcelain_status(
      "# branch.oid 0123abcd\n# branch.head feature/x\r\n# branch.upstream origin/feature/x\n"
      "# branch.ab +2 -1\n# stash 3\n");
  EXPECT_EQ(health.branch, "feature/x");
  EXPECT_EQ(health.upstream, "origin/feature/x");
  EXPECT_EQ(health.ahead, 2u);
  EXPECT_EQ(health.behind, 1u);
  EXPECT_FALSE(health.dirty);
  EXPECT_FALSE(health.unborn);
  EXPECT_FALSE(health.detached);
  EXPECT_FALSE(health.error);

  EXPECT_TRUE(scanner::parse_porcelain_status("# branch.oid (initial)\n# branch.head main\n").unborn);
  const auto detached = scanner::parse_porcelain_status("# branch.head (detached)\n? new file");
  EXPECT_TRUE(detached.detached);
  EXPECT_FALSE(detached.branch);
  EXPECT_TRUE(detached.dirty);  // a final line without a newline counts
  EXPECT_TRUE(scanner::parse_porcelain_status("1 .M N... 100644 100644 100644 a b f\n").dirty);
  EXPECT_TRUE(scanner::parse_porcelain_status("u UU N... 1 2 3 4 a b c f\n").dirty);
}

TEST(PorcelainTest, AheadBehindTokens) {
  struct Case {
    const char* line;
    std::uint32_t ahead;
    std::uint32_t behind;
  };
  const Case cases[] = {
      {"# branch.ab +0 -0", 0, 0},
      {"# branch.ab  +7\t -12 ", 7, 12},
      {"# branch.ab ++3 -4", 3, 4},           // one extra "+" is part of the number
      {"# branch.ab +x -4294967295", 0, 4294967295u},
      {"# branch.ab +4294967296 --1", 0, 0},  // too large; a second "-" is malformed
      {"# branch.ab +1 +5 -2 -3 junk", 5, 3},  // the later token of a sign wins
      {"# branch.ab + -", 0, 0},
  };
  for (const auto& c : cases) {
    const auto health = scanner::parse_porcelain_status(c.line);
    EXPECT_EQ(health.ahead, c.ahead) << c.line;
    EXPECT_EQ(health.behind, c.behind) << c.line;
    EXPECT_FALSE(health.dirty) << c.line;
  }
}

/// A candidate for `path`, as the full scan would build it.
scanner::Candidate candidate_for(const std::string& path, bool is_git) {
  scanner::Candidate c;
  c.root_id = "root";
  c.root_label = "Root";
  c.folder = std::filesystem::path(path).filename().string();
  c.path = path;
  c.is_git = is_git;
  c.identity = "id";
  c.folder_created_at = 42;
  return c;
}

class RepositoryStatesTest : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(RepositoryStatesTest, UnbornBranchWithoutOrigin) {
  const std::string repo = dir / "fresh";
  init_repo(repo);
  const auto entry = scanner::inspect_candidate(candidate_for(repo, true));
  ASSERT_TRUE(entry.gitHealth);
  EXPECT_EQ(entry.gitHealth->branch, "main");
  EXPECT_TRUE(entry.gitHealth->unborn);
  EXPECT_FALSE(entry.gitHealth->upstream);
  EXPECT_EQ(entry.gitHealth->ahead, 0u);
  EXPECT_FALSE(entry.gitHealth->dirty);
  EXPECT_FALSE(entry.remote);
  EXPECT_EQ(entry.folderIdentity, "id");
  EXPECT_EQ(entry.folderCreatedAt, 42u);
  EXPECT_FALSE(entry.discoveredAt);
  EXPECT_FALSE(entry.discoverySource);
}

TEST_F(RepositoryStatesTest, AheadBehindCleanThenDirtyThenDetached) {
  const std::string upstream = dir / "upstream.git";
  std::filesystem::create_directories(upstream);
  git_in(upstream, {"init", "-q", "--bare", "-b", "main"});
  const std::string repo = dir / "work";
  init_repo(repo);
  commit_file(repo, ".gitignore", "ignored.log\n", "a");
  commit_file(repo, "b.txt", "b", "b");
  git_in(repo, {"remote", "add", "origin", upstream});
  git_in(repo, {"push", "-q", "-u", "origin", "main"});
  git_in(repo, {"reset", "-q", "--hard", "HEAD~1"});
  commit_file(repo, "c.txt", "c", "c");
  commit_file(repo, "d.txt", "d", "d");
  write_file(repo + "/ignored.log", "noise");

  auto entry = scanner::inspect_candidate(candidate_for(repo, true));
  ASSERT_TRUE(entry.gitHealth);
  EXPECT_EQ(entry.gitHealth->branch, "main");
  EXPECT_EQ(entry.gitHealth->upstream, "origin/main");
  EXPECT_EQ(entry.gitHealth->ahead, 2u);
  EXPECT_EQ(entry.gitHealth->behind, 1u);
  EXPECT_FALSE(entry.gitHealth->dirty) << "an ignored file is not a change";
  EXPECT_FALSE(entry.gitHealth->unborn);
  EXPECT_EQ(entry.remote, "[local filesystem remote]");

  write_file(repo + "/untracked.txt", "u");
  EXPECT_TRUE(scanner::inspect_candidate(candidate_for(repo, true)).gitHealth->dirty);

  git_in(repo, {"checkout", "-q", "--detach"});
  entry = scanner::inspect_candidate(candidate_for(repo, true));
  EXPECT_TRUE(entry.gitHealth->detached);
  EXPECT_FALSE(entry.gitHealth->branch);
}

TEST_F(RepositoryStatesTest, BrokenGitFileGivesAnErrorAndNoRemote) {
  const std::string repo = dir / "broken";
  std::filesystem::create_directories(repo);
  write_file(repo + "/.git", "gitdir: " + (dir / "missing") + "\n");
  const auto entry = scanner::inspect_candidate(candidate_for(repo, true));
  EXPECT_TRUE(entry.isGit);
  EXPECT_FALSE(entry.remote);
  ASSERT_TRUE(entry.gitHealth);
  ASSERT_TRUE(entry.gitHealth->error);
  EXPECT_TRUE(entry.gitHealth->error->starts_with("Could not inspect local Git health: ")) << *entry.gitHealth->error;
  models::GitHealth only_error;
  only_error.error = entry.gitHealth->error;
  EXPECT_EQ(*entry.gitHealth, only_error);
}

// A folder deleted between the listing of its root and its inspection says so, not that Git could
// not start.
TEST_F(RepositoryStatesTest, AFolderDeletedBeforeItsInspectionSaysItIsGone) {
  const std::string repo = dir / "gone";
  init_repo(repo);
  const scanner::Candidate candidate = candidate_for(repo, true);
  std::filesystem::remove_all(repo);
  const auto entry = scanner::inspect_candidate(candidate);
  ASSERT_TRUE(entry.gitHealth);
  EXPECT_EQ(entry.gitHealth->error, "Could not inspect local Git health: " + repo + " no longer exists");
}

// A status stuck where the look before Git does not reach (a pipe as a nested folder's .gitignore,
// which Git opens while it lists untracked files) ends at the status's own short limit on time
// without progress, saying the folder did not answer.
TEST_F(RepositoryStatesTest, AStatusStuckInTheWorkTreeEndsAtItsOwnLimit) {
  const std::string repo = dir / "stuck";
  init_repo(repo);
  std::filesystem::create_directories(repo + "/sub");
  write_file(repo + "/sub/file.txt", "x");
  quillbox::testing::replace_with_fifo(repo + "/sub/.gitignore");
  const auto entry = scanner::inspect_candidate(candidate_for(repo, true));
  ASSERT_TRUE(entry.gitHealth);
  EXPECT_EQ(entry.gitHealth->error, "Could not inspect local Git health: git did not answer within 5 seconds in " + repo);
}

TEST_F(RepositoryStatesTest, PlainFolderStartsNoGit) {
  const std::string folder = dir / "plain";
  std::filesystem::create_directories(folder);
  write_file(folder + "/main.rs", "fn main() {}");
  // A Git program that does not exist would fail any run; a plain folder never gets there.
  scanner::ScanOptions options;
  options.git_program = dir / "no-git-here";
  const auto entry = scanner::inspect_candidate(candidate_for(folder, false), options);
  EXPECT_FALSE(entry.isGit);
  EXPECT_FALSE(entry.remote);
  EXPECT_FALSE(entry.gitHealth);
  EXPECT_EQ(entry.language, "Rust");
  EXPECT_EQ(entry.sourceSizeBytes, 12u);
}

TEST_F(RepositoryStatesTest, OriginOfRealRepositoryIsCleanedAndGitHubCoordinatesRead) {
  const std::string repo = dir / "origin";
  init_repo(repo);
  git_in(repo, {"remote", "add", "origin", "https://someone:ghp_abcdefSECRET@GitHub.com/Owner/Repo.git?x=1"});
  const auto entry = scanner::inspect_candidate(candidate_for(repo, true));
  EXPECT_EQ(entry.remote, "https://github.com/Owner/Repo.git");
  EXPECT_EQ(scanner::origin_remote_raw(repo), "https://someone:ghp_abcdefSECRET@GitHub.com/Owner/Repo.git?x=1");
  EXPECT_EQ(scanner::github_origin(repo), (scanner::RepoCoordinate{"owner", "repo"}));

  const std::pair<const char*, std::optional<scanner::RepoCoordinate>> origins[] = {
      {"git@github.com:Owner/Repo", scanner::RepoCoordinate{"owner", "repo"}},
      {"GIT@GITHUB.COM:o/r.git", scanner::RepoCoordinate{"o", "r"}},
      {"ssh://anyone@github.com:22/o/r.git", scanner::RepoCoordinate{"o", "r"}},
      {"deploy@github.com:o/r.git", std::nullopt},
      {"git@gitlab.com:o/r.git", std::nullopt},
      {"https://gitlab.com/o/r.git", std::nullopt},
      {"https://github.com/o/r/extra", std::nullopt},
  };
  for (const auto& [origin, expected] : origins) {
    git_in(repo, {"remote", "set-url", "origin", origin});
    EXPECT_EQ(scanner::github_origin(repo), expected) << origin;
  }
  git_in(repo, {"remote", "remove", "origin"});
  EXPECT_FALSE(scanner::origin_remote_raw(repo));
  EXPECT_FALSE(scanner::github_origin(repo));
  EXPECT_FALSE(scanner::github_origin(dir.path())) << "no .git, no Git run";
}

}  // namespace
