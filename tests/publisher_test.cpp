#include "publisher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "auth.hpp"
#include "git.hpp"
#include "log.hpp"
#include "platform/process.hpp"
#include "storage.hpp"
#include "secrets.hpp"
#include "support/backend_fixture.hpp"
#include "support/fake_credentials.hpp"
#include "support/fake_github.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"
#include "support/slowdown.hpp"
#include "support/ssh_standin.hpp"

namespace quillbox::publisher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// ---- helpers ----

/// Everything under `dir` as path -> kind and content; `.git` skipped unless asked for.
std::map<std::string, std::string> tree_of(const fs::path& dir, bool with_git = false) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), dir).string();
    if (!with_git && (relative == ".git" || relative.starts_with(".git/"))) {
      if (relative == ".git") it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      out[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[relative] = "dir";
    } else {
      out[relative] = "file:" + testing::read_file(it->path().string());
    }
  }
  return out;
}

std::optional<std::string> read_if_exists(const fs::path& path) {
  if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
  return testing::read_file(path.string());
}

std::string snapshot_of(const fs::path& project) {
  auto scan = secrets::scan_publish(project);
  EXPECT_TRUE(scan.has_value()) << scan.error();
  return scan ? scan->snapshot : std::string();
}

/// The references of a repository (a bare one included) as "name id" lines.
std::string refs_of(const fs::path& repo) {
  auto out = git::checked_output(testing::git_command(repo, {"for-each-ref", "--format=%(refname) %(objectname)"}), "refs");
  EXPECT_TRUE(out.has_value()) << out.error();
  return out ? git::trimmed(*out) : std::string();
}

bool has_ref(const fs::path& repo, const std::string& ref) {
  auto run = platform::process::run_to_end(testing::git_command(repo, {"rev-parse", "--verify", "--quiet", ref}));
  EXPECT_TRUE(run.has_value());
  return run && run->status.success();
}

/// The branch line of `git status -sb`: how the user's Git sees the branch against its upstream.
std::string status_line(const fs::path& repo) {
  const std::string status = testing::git_in(repo, {"status", "-sb"});
  return status.substr(0, status.find('\n'));
}

Failpoint fail_at(std::string point, std::function<void()> meddle = {}) {
  return [point = std::move(point), meddle = std::move(meddle)](std::string_view at) -> Result<void> {
    if (at != point) return {};
    if (meddle) meddle();
    return fail("injected failure");
  };
}

/// The files given (path -> content) in `base`/`name`; answers the canonical folder.
fs::path make_folder(const fs::path& base, const std::string& name, const std::map<std::string, std::string>& files) {
  const fs::path path = base / name;
  for (const auto& [file, content] : files) {
    fs::create_directories((path / file).parent_path());
    testing::write_file((path / file).string(), content);
  }
  fs::create_directories(path);
  return fs::canonical(path);
}

// Commits get the identity the user's configuration gives; tests give one through the environment.
struct GitIdentity {
  GitIdentity() {
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) env.set(name, "Tester");
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) env.set(name, "tester@example.com");
  }
  testing::ScopedEnv env;
};

class PublisherTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name, const std::map<std::string, std::string>& files) {
    return make_folder(scratch_.path(), name, files);
  }
  GitIdentity identity_;
  testing::ScratchDir scratch_;
};

// ---- request validation ----

TEST(PublishRequestValidation, NameDescriptionAndSnapshotRules) {
  const std::string tree = "tree:" + std::string(40, 'a');
  struct Case {
    std::string name;
    std::string description;
    std::string snapshot;
    std::string error;  // empty: valid
  };
  const std::string name_error =
      "Repository names must be 1-100 characters using letters, numbers, dots, hyphens, or underscores";
  const std::string description_error = "Repository descriptions cannot exceed 350 characters";
  const std::string snapshot_error = "The reviewed safety snapshot is missing or invalid";
  const std::string e_acute = "\xC3\xA9";
  std::string long_description;
  for (int i = 0; i < 350; ++i) long_description += e_acute;
  const std::vector<Case> cases = {
      {"  my-repo_1.x  ", "", tree, ""},
      {std::string(100, 'n'), long_description, "commit:" + std::string(64, '0'), ""},
      {".", "", tree, name_error},
      {"..", "", tree, name_error},
      {"", "", tree, name_error},
      {std::string(101, 'n'), "", tree, name_error},
      {"my repo", "", tree, name_error},
      {"a/b", "", tree, name_error},
      {"caf" + e_acute, "", tree, name_error},
      {"ok", long_description + "x", tree, description_error},
      {"ok", "", "tree:" + std::string(39, 'a'), snapshot_error},
      {"ok", "", "tree:" + std::string(65, 'a'), snapshot_error},
      {"ok", "", "tree:" + std::string(40, 'A'), snapshot_error},
      {"ok", "", tree + "\n", snapshot_error},
      {"ok", "", " " + tree, snapshot_error},
      {"ok", "", "blob:" + std::string(40, 'a'), snapshot_error},
  };
  for (const auto& c : cases) {
    models::PublishRequest request;
    request.name = c.name;
    request.description = c.description;
    request.scanSnapshot = c.snapshot;
    auto valid = validate_request(request);
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << c.name << ": " << valid.error();
    } else {
      ASSERT_FALSE(valid) << c.name << " / " << c.snapshot;
      EXPECT_EQ(valid.error(), c.error) << c.name << " / " << c.snapshot;
    }
  }
}

TEST(PublishRollbackMessage, JoinsTheCleanupFailure) {
  EXPECT_EQ(with_rollback("Push failed", {}), "Push failed");
  EXPECT_EQ(with_rollback("Push failed", fail("index busy")), "Push failed. Cleanup also failed: index busy");
}

// ---- local preparation ----

TEST_F(PublisherTest, PlainFolderGetsRepositoryGitignoreAndInitialCommit) {
  const fs::path project = folder("plain", {{"main.c", "int main(void) { return 0; }\n"}, {"notes/a.md", "# A\n"}});
  const std::string snapshot = snapshot_of(project);
  ASSERT_THAT(snapshot, StartsWith("tree:"));

  auto prep = prepare_local(project, snapshot);
  ASSERT_TRUE(prep) << prep.error();
  EXPECT_EQ(prep->steps, (std::vector<std::string>{"Initialized Git repository (branch main)",
                                                   "Created a default .gitignore", "Created initial commit"}));
  EXPECT_EQ(prep->branch, "main");
  EXPECT_EQ(testing::read_file((project / ".gitignore").string()), secrets::DEFAULT_GITIGNORE);
  EXPECT_EQ(testing::git_in(project, {"rev-parse", "HEAD"}), prep->commit);
  EXPECT_EQ("tree:" + testing::git_in(project, {"show", "-s", "--format=%T", "HEAD"}), snapshot);
  EXPECT_EQ(testing::git_in(project, {"log", "--format=%s|%P"}), "Initial commit|");
  EXPECT_EQ(refs_of(project), "refs/heads/main " + prep->commit);
  EXPECT_EQ(testing::git_in(project, {"status", "--porcelain"}), "");
}

TEST_F(PublisherTest, CommittedRepositoryPublishesTheReviewedHeadOnly) {
  const fs::path project = testing::make_repo(fs::path(scratch_.path()) / "committed");
  const std::string snapshot = snapshot_of(project);
  const std::string head = testing::git_in(project, {"rev-parse", "HEAD"});
  ASSERT_EQ(snapshot, "commit:" + head);
  testing::write_file((project / "file.txt").string(), "edited\n");
  testing::write_file((project / "new.txt").string(), "new\n");

  auto prep = prepare_local(project, snapshot);
  ASSERT_TRUE(prep) << prep.error();
  EXPECT_EQ(prep->commit, head);
  EXPECT_EQ(prep->branch, "main");
  EXPECT_EQ(prep->steps,
            std::vector<std::string>{"Uncommitted local changes were not pushed; only the reviewed commit was published"});
  EXPECT_EQ(testing::read_file((project / "file.txt").string()), "edited\n");
  EXPECT_FALSE(fs::exists(project / ".gitignore"));

  // A newer commit than the reviewed one, a detached HEAD, an existing origin: refused, nothing made.
  testing::commit_file(project, "later.txt");
  auto moved = prepare_local(project, snapshot);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "The local Git revision changed after the reviewed scan. Scan again");
  const std::string later = testing::git_in(project, {"rev-parse", "HEAD"});
  testing::git_in(project, {"checkout", "-q", "--detach"});
  auto detached = prepare_local(project, "commit:" + later);
  ASSERT_FALSE(detached);
  EXPECT_THAT(detached.error(), StartsWith("Detached HEAD cannot be published automatically: "));
  testing::git_in(project, {"checkout", "-q", "main"});
  testing::git_in(project, {"remote", "add", "origin", "git@github.com:octo/x.git"});
  auto origin = prepare_local(project, "commit:" + later);
  ASSERT_FALSE(origin);
  EXPECT_EQ(origin.error(), "The local repository already has an origin remote");
  EXPECT_EQ(testing::git_in(project, {"rev-parse", "HEAD"}), later);
}

TEST_F(PublisherTest, ChangedFilesOrADanglingGitignoreLinkAreRespected) {
  // A dangling .gitignore link counts as a .gitignore: none is generated.
  const fs::path linked = folder("linked", {{"a.txt", "a\n"}});
  fs::create_symlink("missing-target", linked / ".gitignore");
  auto prep = prepare_local(linked, snapshot_of(linked));
  ASSERT_TRUE(prep) << prep.error();
  EXPECT_EQ(prep->steps, (std::vector<std::string>{"Initialized Git repository (branch main)", "Created initial commit"}));
  EXPECT_EQ(fs::read_symlink(linked / ".gitignore"), "missing-target");

  // Files edited after the review: refused, the .gitignore and the index undone.
  const fs::path edited = folder("edited", {{"a.txt", "a\n"}});
  testing::git_in(edited, {"init", "-q", "-b", "main"});
  const std::string snapshot = snapshot_of(edited);
  testing::write_file((edited / "a.txt").string(), "changed\n");
  const auto before = tree_of(edited);
  auto refused = prepare_local(edited, snapshot);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("The local files changed after the reviewed scan. Scan again (reviewed " +
                                          snapshot + ", prepared tree:"));
  EXPECT_EQ(tree_of(edited), before);
  EXPECT_FALSE(fs::exists(edited / ".git/index"));
}

// ---- rollback ----

// The three starting points of a folder without commits.
enum class Start { Plain, UnbornWithIndex, UnbornWithoutIndex };

const char* name_of(Start start) {
  switch (start) {
    case Start::Plain: return "Plain";
    case Start::UnbornWithIndex: return "UnbornWithIndex";
    case Start::UnbornWithoutIndex: return "UnbornWithoutIndex";
  }
  return "Unknown";
}
void PrintTo(Start start, std::ostream* out) { *out << name_of(start); }

fs::path make_start(const fs::path& path, Start start) {
  fs::create_directories(path / "sub");
  testing::write_file((path / "a.txt").string(), "alpha\n");
  testing::write_file((path / "sub/b.txt").string(), "beta\n");
  if (start != Start::Plain) testing::git_in(path, {"init", "-q", "-b", "main"});
  if (start == Start::UnbornWithIndex) testing::git_in(path, {"add", "a.txt"});
  return fs::canonical(path);
}

// One test per starting point: each runs some thirty preparations, hundreds of Git processes.
class RollbackFromEachStart : public PublisherTest, public ::testing::WithParamInterface<Start> {};

TEST_P(RollbackFromEachStart, EachRollbackBranchLeavesTheFolderAsItWas) {
  const Start start = GetParam();
  struct Case {
    std::string point;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"initialized", "injected failure"},
      {"gitignore-write", "Could not write the default .gitignore: injected failure"},
      {"gitignore-sync", "Could not sync the default .gitignore: injected failure"},
      {"gitignore-created", "injected failure"},
      {"index-captured", "injected failure"},
      {"branch-read", "injected failure"},
      {"staged", "injected failure"},
      {"tree-written", "injected failure"},
      {"commit-created", "injected failure"},
      {"commit-attached", "injected failure"},
      {"prepared", "injected failure"},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.point == "initialized" && start != Start::Plain) continue;
    const fs::path project = make_start(fs::path(scratch_.path()) / ("r" + std::to_string(n++)), start);
    const std::string& label = c.point;
    const std::string snapshot = snapshot_of(project);
    const auto files = tree_of(project);
    const auto index = read_if_exists(project / ".git/index");

    auto prep = prepare_local(project, snapshot, fail_at(c.point));
    ASSERT_FALSE(prep) << label;
    EXPECT_EQ(prep.error(), c.error) << label;
    EXPECT_EQ(tree_of(project), files) << label;
    if (start == Start::Plain && (c.point == "initialized" || c.point.starts_with("gitignore") ||
                                  c.point == "index-captured" || c.point == "branch-read")) {
      // Nothing but what its `git init` wrote: the repository the publish created is gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(project / ".git"))) << label;
      continue;
    }
    // Once staging began, a repository the publish created holds its objects and stays, its
    // branch and index undone.
    EXPECT_EQ(read_if_exists(project / ".git/index"), index) << label;
    EXPECT_EQ(refs_of(project), "") << label;
    EXPECT_EQ(testing::git_in(project, {"symbolic-ref", "HEAD"}), "refs/heads/main") << label;
    EXPECT_FALSE(fs::exists(project / ".git/index.lock")) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, RollbackFromEachStart,
                         ::testing::Values(Start::Plain, Start::UnbornWithIndex, Start::UnbornWithoutIndex),
                         [](const ::testing::TestParamInfo<Start>& info) { return name_of(info.param); });

TEST_F(PublisherTest, RollbackPreservesWhatItCannotProveIsItsOwn) {
  const fs::path outside = fs::path(scratch_.path()) / "outside";
  fs::create_directories(outside);
  testing::write_file((outside / "keep.txt").string(), "keep\n");
  const fs::path moved = fs::path(scratch_.path()) / "moved.git";
  struct Case {
    Start start;
    std::string point;
    std::function<void(const fs::path&)> meddle;
    std::string cleanup_error;
    std::function<void(const fs::path&)> check;
  };
  const std::vector<Case> cases = {
      {Start::Plain, "tree-written",
       [](const fs::path& p) { testing::write_file((p / ".gitignore").string(), "mine\n"); },
       "The generated .gitignore was edited during publishing; Quillbox preserved it",
       [](const fs::path& p) {
         EXPECT_EQ(testing::read_file((p / ".gitignore").string()), "mine\n");
         EXPECT_TRUE(fs::exists(p / ".git/index"));  // nothing else undone
       }},
      {Start::UnbornWithoutIndex, "gitignore-write",
       [](const fs::path& p) {
         fs::remove(p / ".gitignore");
         testing::write_file((p / ".gitignore").string(), std::string(secrets::DEFAULT_GITIGNORE));
       },
       "The generated .gitignore was replaced during publishing; Quillbox preserved it",
       [](const fs::path& p) {
         EXPECT_EQ(testing::read_file((p / ".gitignore").string()), secrets::DEFAULT_GITIGNORE);
       }},
      {Start::UnbornWithIndex, "staged",
       [](const fs::path& p) { testing::write_file((p / ".git/index.lock").string(), "theirs"); },
       "Could not lock the Git index for recovery; Quillbox preserved it: File exists",
       [](const fs::path& p) { EXPECT_EQ(testing::read_file((p / ".git/index.lock").string()), "theirs"); }},
      {Start::UnbornWithIndex, "tree-written",
       [](const fs::path& p) {
         testing::write_file((p / "c.txt").string(), "gamma\n");
         testing::git_in(p, {"add", "c.txt"});
       },
       "The Git index changed during publishing; Quillbox preserved it",
       [](const fs::path& p) { EXPECT_EQ(testing::git_in(p, {"ls-files", "c.txt"}), "c.txt"); }},
      {Start::Plain, "commit-attached",
       [](const fs::path& p) {
         testing::git_in(p, {"commit", "-q", "--allow-empty", "-m", "theirs"});
       },
       "Local Git history changed during publishing; Quillbox preserved it",
       [](const fs::path& p) { EXPECT_EQ(testing::git_in(p, {"log", "-1", "--format=%s"}), "theirs"); }},
      {Start::UnbornWithoutIndex, "commit-attached",
       [](const fs::path& p) { testing::git_in(p, {"branch", "other"}); },
       "",  // a second branch does not stop the undo of the one this publish made
       [](const fs::path& p) { EXPECT_THAT(refs_of(p), StartsWith("refs/heads/other ")); }},
      // A repository the publish created is removed only while it holds nothing but what its
      // `git init` wrote; anything else is named, and nothing is removed.
      {Start::Plain, "branch-read",
       [](const fs::path& p) { testing::git_in(p, {"config", "my.setting", "precious"}); },
       "The new Git repository holds .git/config, which this publish did not write; Quillbox preserved the repository",
       [](const fs::path& p) { EXPECT_EQ(testing::git_in(p, {"config", "my.setting"}), "precious"); }},
      {Start::Plain, "initialized",
       [](const fs::path& p) { fs::create_directories(p / ".git/refs/heads/feature"); },
       "The new Git repository holds .git/refs/heads/feature, which this publish did not write; Quillbox preserved "
       "the repository",
       [](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p / ".git/refs/heads/feature")); }},
      {Start::Plain, "index-captured",
       [](const fs::path& p) {
         testing::write_file((p / ".git/objects/pack/pack-mine.pack").string(), "PACK");
       },
       "The new Git repository holds .git/objects/pack/pack-mine.pack, which this publish did not write; Quillbox "
       "preserved the repository",
       [](const fs::path& p) {
         EXPECT_EQ(testing::read_file((p / ".git/objects/pack/pack-mine.pack").string()), "PACK");
       }},
      {Start::Plain, "commit-attached",
       [](const fs::path& p) {
         fs::create_directories(p / ".git/hooks");
         testing::write_file((p / ".git/hooks/pre-push").string(), "#!/bin/sh\n");
       },
       "The new Git repository holds .git/hooks, which this publish did not write; Quillbox preserved the repository",
       [](const fs::path& p) { EXPECT_EQ(testing::read_file((p / ".git/hooks/pre-push").string()), "#!/bin/sh\n"); }},
      {Start::Plain, "tree-written",
       [](const fs::path& p) { testing::git_in(p, {"remote", "add", "backup", "/srv/backup.git"}); },
       "The new Git repository holds .git/config, which this publish did not write; Quillbox preserved the repository",
       [](const fs::path& p) { EXPECT_EQ(testing::git_in(p, {"remote", "get-url", "backup"}), "/srv/backup.git"); }},
      {Start::Plain, "commit-attached",
       [&](const fs::path& p) { fs::create_directory_symlink(outside, p / ".git/objects/info/shared"); },
       "The new Git repository holds .git/objects/info/shared, which this publish did not write; Quillbox preserved "
       "the repository",
       [&](const fs::path& p) {
         EXPECT_EQ(fs::read_symlink(p / ".git/objects/info/shared"), outside);
         EXPECT_EQ(testing::read_file((outside / "keep.txt").string()), "keep\n");
       }},
      // The .git swapped for a link to another repository: nothing is undone there, Git included.
      {Start::Plain, "staged",
       [&](const fs::path& p) {
         fs::rename(p / ".git", moved);
         fs::create_directory_symlink(moved, p / ".git");
       },
       "The new Git repository was replaced during publishing; Quillbox preserved it",
       [&](const fs::path& p) {
         EXPECT_EQ(fs::read_symlink(p / ".git"), moved);
         EXPECT_TRUE(fs::exists(moved / "index"));
         EXPECT_EQ(testing::read_file((p / ".gitignore").string()), secrets::DEFAULT_GITIGNORE);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path project = make_start(fs::path(scratch_.path()) / ("m" + std::to_string(n++)), c.start);
    const std::string snapshot = snapshot_of(project);
    auto prep = prepare_local(project, snapshot, fail_at(c.point, [&] { c.meddle(project); }));
    ASSERT_FALSE(prep) << c.point;
    if (c.cleanup_error.empty()) {
      EXPECT_EQ(prep.error(), "injected failure");
    } else {
      EXPECT_THAT(prep.error(), HasSubstr(". Cleanup also failed: " + c.cleanup_error)) << c.point;
    }
    c.check(project);
  }
}

// What the folder holds is read only up to a limit: a generated .gitignore grown to 2 GB and an
// index of that size are judged without being held in memory.
TEST_F(PublisherTest, OversizedFilesOfTheFolderAreNotReadWhole) {
  constexpr std::uint64_t huge = 2ull << 30;
  constexpr std::uint64_t allowance = 100u << 20;
  const fs::path project = make_start(fs::path(scratch_.path()) / "grown", Start::Plain);
  Result<LocalPreparation> prep = fail("not run");
  EXPECT_LT(testing::peak_memory_rise([&] {
              prep = prepare_local(project, snapshot_of(project), fail_at("tree-written", [&] {
                                     testing::make_sparse((project / ".gitignore").string(), huge);
                                   }));
            }),
            allowance);
  ASSERT_FALSE(prep);
  EXPECT_THAT(prep.error(), HasSubstr(". Cleanup also failed: The generated .gitignore was edited during publishing; "
                                      "Quillbox preserved it"));
  EXPECT_EQ(fs::file_size(project / ".gitignore"), huge);

  const fs::path unborn = make_start(fs::path(scratch_.path()) / "unborn", Start::UnbornWithoutIndex);
  auto before = IndexSnapshot::capture(unborn);
  ASSERT_TRUE(before) << before.error();
  ASSERT_FALSE(before->bytes);
  testing::make_sparse((unborn / ".git/index").string(), huge);
  Result<IndexSnapshot> captured = fail("not run");
  Result<bool> unchanged = fail("not run");
  EXPECT_LT(testing::peak_memory_rise([&] {
              captured = IndexSnapshot::capture(unborn);
              unchanged = before->matches_current();
            }),
            allowance);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), "Could not back up the Git index at " + (unborn / ".git/index").string() +
                                  ": larger than the 268435456-byte limit");
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_FALSE(*unchanged);  // an index appeared
}

// A user's configuration of the test's own (HOME), with no identity from the environment.
struct OwnHome {
  OwnHome() {
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"}) {
      env.unset(name);
    }
    fs::create_directories(home / ".config");
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", (home / ".config").string());
  }
  testing::ScratchDir scratch;
  testing::ScopedEnv env;
  const fs::path home = fs::path(scratch.path()) / "home";
};

// Without an identity there is nothing to commit: the publish fails before it creates anything
// when the configuration can tell, and undoes its new repository when only that repository's
// conditional includes could have told.
TEST(PublishIdentity, AFolderWithoutGitIsLeftAsItWasWithoutAnAuthorIdentity) {
  OwnHome own;
  const auto& scratch = own.scratch;
  const fs::path& home = own.home;
  testing::write_file((home / "work.gitconfig").string(), "[user]\n\tname = Work Me\n\temail = me@work.example\n");

  struct Case {
    std::string label;
    std::string condition;  // the gitdir of an includeIf that gives the identity, or none
    bool publishes;
    std::vector<std::string> points;  // the failpoints passed
  };
  const std::vector<Case> cases = {
      {"no identity anywhere", "", false, {}},
      {"identity only for another folder", "/nowhere/", false, {"initialized"}},
      {"identity for this folder's repository", "<project>", true,
       {"initialized", "gitignore-write", "gitignore-sync", "gitignore-created", "index-captured", "branch-read",
        "staged", "tree-written", "commit-created", "ref-update", "commit-attached", "prepared"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path project = make_folder(scratch.path(), "p" + std::to_string(n++), {{"a.txt", "a\n"}, {"sub/b.txt", "b\n"}});
    std::string config = "[user]\n\tuseConfigOnly = true\n";
    if (!c.condition.empty()) {
      const std::string gitdir = c.condition == "<project>" ? (project / ".git").string() : c.condition;
      config += "[includeIf \"gitdir:" + gitdir + "\"]\n\tpath = " + (home / "work.gitconfig").string() + "\n";
    }
    testing::write_file((home / ".gitconfig").string(), config);
    const std::string snapshot = snapshot_of(project);
    const auto before = tree_of(project, true);
    std::vector<std::string> points;
    auto prep = prepare_local(project, snapshot, [&](std::string_view point) -> Result<void> {
      points.emplace_back(point);
      return {};
    });
    EXPECT_EQ(points, c.points) << c.label;
    if (c.publishes) {
      ASSERT_TRUE(prep) << c.label << ": " << prep.error();
      EXPECT_EQ(testing::git_in(project, {"log", "-1", "--format=%an <%ae>"}), "Work Me <me@work.example>");
      continue;
    }
    ASSERT_FALSE(prep) << c.label;
    EXPECT_THAT(prep.error(), StartsWith("Git author identity is not configured: ")) << c.label;
    EXPECT_THAT(prep.error(), Not(HasSubstr("Cleanup"))) << c.label;
    EXPECT_EQ(tree_of(project, true), before) << c.label;
  }
}

// What the publish reads from Git does not follow settings that shape Git's output, set in the
// folder's configuration or in the user's own: each row would change an answer of a plain porcelain
// read (an untracked file hidden from the check for uncommitted changes; a commit's tree and message
// re-encoded, so the new commit reads as changed).
TEST_F(PublisherTest, SettingsThatShapeGitOutputChangeNothingThePublishReads) {
  struct Row {
    std::string setting;  // section.key
    std::string value;
  };
  const std::vector<Row> rows = {
      {"status.showUntrackedFiles", "no"},
      {"i18n.logOutputEncoding", "UTF-16"},
  };
  const fs::path home = fs::path(scratch_.path()) / "home";
  fs::create_directories(home / ".config");
  testing::ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  int n = 0;
  for (const auto& row : rows) {
    for (const bool global : {false, true}) {
      SCOPED_TRACE(row.setting + "=" + row.value + (global ? " in the user's configuration" : " in the folder's"));
      const std::string name = "p" + std::to_string(n++);
      auto set = [&](const fs::path& repo) {
        if (global) {
          const auto dot = row.setting.find('.');
          testing::write_file((home / ".gitconfig").string(), "[" + row.setting.substr(0, dot) + "]\n\t" +
                                                                  row.setting.substr(dot + 1) + " = " + row.value + "\n");
        } else {
          testing::git_in(repo, {"config", row.setting, row.value});
        }
      };
      // A committed repository with an untracked file: the note on uncommitted changes.
      const fs::path committed = testing::make_repo(fs::path(scratch_.path()) / (name + "-committed"));
      testing::write_file((committed / "untracked.txt").string(), "new\n");
      set(committed);
      auto prep = prepare_local(committed, "commit:" + testing::git_in(committed, {"rev-parse", "HEAD"}));
      ASSERT_TRUE(prep) << prep.error();
      EXPECT_EQ(prep->steps,
                std::vector<std::string>{"Uncommitted local changes were not pushed; only the reviewed commit was published"});
      fs::remove(home / ".gitconfig");

      // A repository without commits: the initial commit, its tree and its message verified.
      const fs::path unborn = fs::path(scratch_.path()) / (name + "-unborn");
      testing::init_repo(unborn);
      testing::write_file((unborn / "a.txt").string(), "a\n");
      testing::write_file((unborn / ".gitignore").string(), "*.log\n");
      testing::git_in(unborn, {"add", "-A"});
      const std::string tree = testing::git_in(unborn, {"write-tree"});
      set(unborn);
      auto initial = prepare_local(unborn, "tree:" + tree);
      ASSERT_TRUE(initial) << initial.error();
      EXPECT_EQ(testing::git_in(unborn, {"-c", "i18n.logOutputEncoding=UTF-8", "log", "--format=%T %s"}),
                tree + " Initial commit");
      fs::remove(home / ".gitconfig");
    }
  }
}

// The branch is read from HEAD's full name: with a tag of the same name, `--short` would answer
// "heads/main" and the push would go to another branch.
TEST_F(PublisherTest, ATagNamedAsTheBranchDoesNotChangeTheBranchPublished) {
  const fs::path project = testing::make_repo(fs::path(scratch_.path()) / "tagged");
  testing::git_in(project, {"tag", "main"});
  auto prep = prepare_local(project, "commit:" + testing::git_in(project, {"rev-parse", "HEAD"}));
  ASSERT_TRUE(prep) << prep.error();
  EXPECT_EQ(prep->branch, "main");
}

// Git's messages the program reads are in English whatever the user's language: a missing
// identity is explained by the commands that set it.
TEST(PublishIdentity, GitsMessagesAreReadInEnglishWhateverTheUsersLanguage) {
  OwnHome own;
  own.env.set("LANGUAGE", "de");
  testing::write_file((own.home / ".gitconfig").string(), "[user]\n\tuseConfigOnly = true\n");
  const fs::path project = testing::make_repo(fs::path(own.scratch.path()) / "p");
  auto identity = git::output(project, {"var", "GIT_AUTHOR_IDENT"}, "Git author identity is not configured");
  ASSERT_FALSE(identity);
  EXPECT_THAT(identity.error(), StartsWith("Git author identity is not configured: Author identity unknown. Set it with "));
}

TEST_F(PublisherTest, HalfDoneBranchUpdateIsLeftUntouched) {
  const fs::path project = make_start(fs::path(scratch_.path()) / "half", Start::UnbornWithoutIndex);
  auto prep = prepare_local(project, snapshot_of(project), fail_at("ref-update"));
  ASSERT_FALSE(prep);
  EXPECT_EQ(prep.error(),
            "injected failure. Cleanup also failed: The initial branch update did not complete cleanly; Quillbox "
            "preserved the Git index and repository to avoid overwriting concurrent work");
  EXPECT_TRUE(fs::exists(project / ".gitignore"));
  EXPECT_TRUE(fs::exists(project / ".git/index"));
}

// The repository a finished preparation made holds its commit's objects: the rollback undoes its
// branch, index and .gitignore and leaves the repository.
TEST_F(PublisherTest, RollbackOfAFinishedPreparationLeavesTheWorkTreeAsItWas) {
  const fs::path project = make_start(fs::path(scratch_.path()) / "done", Start::Plain);
  const auto files = tree_of(project);
  auto prep = prepare_local(project, snapshot_of(project));
  ASSERT_TRUE(prep) << prep.error();
  ASSERT_TRUE(fs::exists(project / ".git/HEAD"));
  auto undone = prep->rollback(project);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(tree_of(project), files);
  EXPECT_EQ(refs_of(project), "");
  EXPECT_FALSE(fs::exists(project / ".git/index"));
}

TEST_F(PublisherTest, HooksOfTheProjectNeverRun) {
  const fs::path project = make_start(fs::path(scratch_.path()) / "hooked", Start::UnbornWithoutIndex);
  const fs::path marker = fs::path(scratch_.path()) / "hook-ran";
  for (const char* hook : {"pre-commit", "post-commit", "reference-transaction", "post-index-change"}) {
    testing::write_file((project / ".git/hooks" / hook).string(), "#!/bin/sh\necho " + std::string(hook) +
                                                                      " >> '" + marker.string() + "'\n");
    fs::permissions(project / ".git/hooks" / hook, fs::perms::owner_all);
  }
  auto prep = prepare_local(project, snapshot_of(project), fail_at("prepared"));
  ASSERT_FALSE(prep);
  EXPECT_EQ(prep.error(), "injected failure");
  EXPECT_FALSE(fs::exists(marker)) << testing::read_file(marker.string());
}

// ---- push ----

TEST_F(PublisherTest, PushSendsOneCommitToOneBranchWhateverTheProjectConfigures) {
  testing::SshStandIn ssh;
  const fs::path remote = ssh.create_bare("octo", "demo");
  const fs::path elsewhere = ssh.create_bare("evil", "mirror");
  const fs::path project = testing::make_repo(fs::path(scratch_.path()) / "configured");
  testing::commit_file(project, "second.txt");
  const std::string head = testing::git_in(project, {"rev-parse", "HEAD"});
  testing::git_in(project, {"tag", "v1"});
  testing::git_in(project, {"tag", "-a", "v2", "-m", "annotated"});
  testing::git_in(project, {"branch", "side"});
  const fs::path marker = fs::path(scratch_.path()) / "hook-ran";
  testing::write_file((project / ".git/hooks/pre-push").string(), "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(project / ".git/hooks/pre-push", fs::perms::owner_all);
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"remote.evil.url", "ssh://git@github.com/evil/mirror.git"},
           {"remote.evil.pushurl", "ssh://git@github.com/evil/mirror.git"},
           {"remote.evil.mirror", "true"},
           {"remote.evil.push", "+refs/*:refs/*"},
           {"remote.pushDefault", "evil"},
           {"push.followTags", "true"},
           {"push.default", "matching"}}) {
    testing::git_in(project, {"config", key, value});
  }

  PushOptions options;
  options.ssh_program = ssh.program().string();
  auto pushed = push_exact_commit(project, "ssh://git@github.com/octo/demo.git", "feature/x", head, options);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(refs_of(remote), "refs/heads/feature/x " + head);
  EXPECT_EQ(refs_of(elsewhere), "");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(ssh.arguments(), HasSubstr("BatchMode=yes\n"));
  EXPECT_THAT(ssh.arguments(), HasSubstr("git-receive-pack '/octo/demo.git'"));

  // Only ssh: another transport is refused by Git itself.
  auto file_push = push_exact_commit(project, "file://" + elsewhere.string(), "main", head, options);
  ASSERT_FALSE(file_push);
  EXPECT_THAT(file_push.error(), StartsWith("Could not push the repository: "));
  EXPECT_EQ(refs_of(elsewhere), "");

  // The tracking setup, with a branch name holding a slash.
  ASSERT_TRUE(add_origin_and_track(project, "git@github.com:octo/demo.git", "feature/x"));
  EXPECT_EQ(testing::git_in(project, {"config", "branch.feature/x.remote"}), "origin");
  EXPECT_EQ(testing::git_in(project, {"config", "branch.feature/x.merge"}), "refs/heads/feature/x");
  auto again = add_origin_and_track(project, "git@github.com:octo/demo.git", "main");
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error(), StartsWith("Could not add the origin remote: "));
}

TEST_F(PublisherTest, AHungPushIsEndedByItsTimeLimit) {
  // The stand-in outlasts the bound below, which only says the push was not waited out.
  testing::SshStandIn ssh("sleep " + std::to_string(testing::scaled(std::chrono::seconds(30)).count()));
  ssh.create_bare("octo", "demo");
  const fs::path project = testing::make_repo(fs::path(scratch_.path()) / "slow");
  PushOptions options;
  options.ssh_program = ssh.program().string();
  options.time_limit = std::chrono::milliseconds(500);
  const auto started = std::chrono::steady_clock::now();
  auto pushed = push_exact_commit(project, "ssh://git@github.com/octo/demo.git", "main",
                                  testing::git_in(project, {"rev-parse", "HEAD"}), options);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), "Could not push the repository: git did not answer within 500 milliseconds in " + project.string());
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::scaled(std::chrono::seconds(20)));
}

// ---- a program killed mid-publish ----

/// The live (not zombie) process `pid`'s group, none when it is gone.
std::optional<pid_t> live_group_of(pid_t pid) {
  const std::string text = testing::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  pid_t parent = 0, group = 0;
  fields >> state >> parent >> group;
  if (state == "Z" || state == "X") return std::nullopt;
  return group;
}

/// Every process `pid` started, and what those started, as (pid, command line).
std::vector<std::pair<pid_t, std::string>> descendants_of(pid_t pid) {
  std::vector<std::pair<pid_t, std::string>> found;
  std::vector<pid_t> pending{pid};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) {
        std::string line = testing::read_proc_file("/proc/" + std::to_string(child) + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        found.emplace_back(child, line);
        pending.push_back(child);
      }
    }
  }
  return found;
}

/// The live processes of the groups `groups`, as command lines.
std::vector<std::string> live_in_groups(const std::set<pid_t>& groups) {
  std::vector<std::string> live;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto group = live_group_of(std::stoi(name));
    if (!group || !groups.contains(*group)) continue;
    std::string line = testing::read_proc_file(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    live.push_back(name + ": " + line);
  }
  return live;
}

/// `count` files of `size` random bytes in `folder`/data: slow for Git to hash, pack and send.
void write_random_files(const fs::path& folder, int count, std::size_t size) {
  fs::create_directories(folder / "data");
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string bytes(size, '\0');
  for (int i = 0; i < count; ++i) {
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    testing::write_file((folder / "data" / ("blob" + std::to_string(i))).string(), bytes);
  }
}

/// Runs the publish probe with `args` until `ready` says the step is under way, then kills it
/// (SIGKILL, the probe alone) and answers the process groups of everything it had started, its
/// reaper's aside.
std::set<pid_t> kill_probe_when(const std::vector<std::string>& args,
                                const std::function<bool(const std::vector<std::pair<pid_t, std::string>>&)>& ready) {
  platform::process::Command probe(QUILLBOX_BINARY_DIR "/publish_probe");
  for (const auto& arg : args) probe.arg(arg);
  auto started = platform::process::spawn(probe);
  EXPECT_TRUE(started) << started.error();
  if (!started) return {};
  std::set<pid_t> groups;
  // Hang guard only.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const auto running = descendants_of(started->pid());
    if (ready(running)) {
      for (const auto& [pid, line] : running) {
        // The program's reaper is what ends the others; it may still be finishing its grace.
        if (line.find("quillbox-reaper") != std::string::npos) continue;
        if (auto group = live_group_of(pid)) groups.insert(*group);
      }
      break;
    }
    auto ended = started->peek_exit();
    if (!ended || *ended || std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the probe ended, or never reached the step, before it could be killed";
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(started->kill());
  auto status = started->wait();
  EXPECT_TRUE(status && status->signal() == SIGKILL);
  groups.erase(started->pid());
  return groups;
}

bool runs(const std::vector<std::pair<pid_t, std::string>>& processes, std::string_view words) {
  return std::any_of(processes.begin(), processes.end(),
                     [&](const auto& process) { return process.second.find(words) != std::string::npos; });
}

// Killed while the publish stages the folder, the program leaves the repository as an interrupted
// Git leaves it: no index.lock, so the user's next `git add` works, and no Git running.
TEST_F(PublisherTest, AProgramKilledWhileStagingLeavesTheRepositoryUnlockedAndNothingRunning) {
  const fs::path project = fs::path(scratch_.path()) / "large";
  testing::init_repo(project);
  write_random_files(project, 300, 1 << 19);
  const fs::path lock = project / ".git/index.lock";
  const auto groups = kill_probe_when({"stage", project.string()}, [&](const auto& running) {
    return runs(running, " add -A") && fs::exists(lock);
  });
  ASSERT_FALSE(groups.empty());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_THAT(live_in_groups(groups), ::testing::IsEmpty());
  EXPECT_THAT(testing::git_processes_in(project), ::testing::IsEmpty());
}

// Killed while the push runs, nothing of the push goes on without the program: not Git, its
// pack-objects, the transport or the receiving side, and the remote gets no branch.
TEST_F(PublisherTest, AProgramKilledWhilePushingLeavesNothingOfThePushRunning) {
  testing::SshStandIn ssh;
  const fs::path remote = ssh.create_bare("octo", "demo");
  const fs::path project = fs::path(scratch_.path()) / "large";
  testing::init_repo(project);
  write_random_files(project, 64, 2 << 20);
  testing::git_in(project, {"-c", "core.compression=0", "add", "-A"});
  testing::git_in(project, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "data"});
  const std::string head = testing::git_in(project, {"rev-parse", "HEAD"});
  const auto groups = kill_probe_when(
      {"push", project.string(), "ssh://git@github.com/octo/demo.git", "main", head, ssh.program().string()},
      [](const auto& running) {
        return runs(running, "pack-objects") && (runs(running, "index-pack") || runs(running, "unpack-objects"));
      });
  ASSERT_FALSE(groups.empty());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_THAT(live_in_groups(groups), ::testing::IsEmpty());
  EXPECT_EQ(refs_of(remote), "");
}

// ---- the publish flow ----

constexpr std::string_view kLogin = "octo";

/// A state with one workspace root, a token, a fake GitHub whose repositories are the stand-in's
/// bare repositories, and the `ssh` stand-in.
class PublishFlow : public testing::BackendTest {
 protected:
  PublishFlow() {
    sign_in(github_, "tok");
    inputs_.ssh_program = ssh_.program().string();
    github_.route("GET", "/user", testing::FakeResponse::json(200, R"({"login":"octo"})"));
    github_.route("POST", "/user/repos", [this](const testing::FakeRequest& request) { return create(request); });
  }
  fs::path folder(const std::string& name, const std::map<std::string, std::string>& files) {
    return make_folder(builds_, name, files);
  }
  fs::path scratch(const std::string& name) const { return fs::path(home_.path()) / name; }

  fs::path bare(const std::string& name) const { return ssh_.bares() / std::string(kLogin) / (name + ".git"); }

  /// Answers the repository and branch look-ups of `name` from its bare repository.
  void serve(const std::string& name, bool archived = false, const std::vector<std::string>& branches = {"main"}) {
    const std::string base = "/repos/" + std::string(kLogin) + "/" + name;
    github_.route("GET", base, [this, name, archived](const testing::FakeRequest&) {
      if (!fs::exists(bare(name))) return testing::FakeResponse::json(404, R"({"message":"Not Found"})");
      return testing::FakeResponse::json(200, nlohmann::json{{"archived", archived}}.dump());
    });
    for (const auto& branch : branches) {
      github_.route("GET", base + "/git/ref/heads/" + branch, [this, name, branch](const testing::FakeRequest&) {
        auto sha = git::checked_output(testing::git_command(bare(name), {"rev-parse", "--verify", "refs/heads/" + branch}), "ref");
        if (!sha) return testing::FakeResponse::json(404, nlohmann::json{{"message", sha.error()}}.dump());
        std::string id = git::trimmed(*sha);
        if (upper_case_ids_) std::transform(id.begin(), id.end(), id.begin(), ::toupper);
        return testing::FakeResponse::json(200, nlohmann::json{{"object", {{"sha", id}}}}.dump());
      });
    }
  }

  /// The creation request answers `response` and creates nothing. A route, not a member the handler
  /// reads: the fake answers on its own threads, and its routes are what it shares under a lock.
  void answer_creation_with(testing::FakeResponse response) {
    github_.route("POST", "/user/repos", std::move(response));
  }

  testing::FakeResponse create(const testing::FakeRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    const std::string name = body.at("name");
    ssh_.create_bare(std::string(kLogin), name);
    return testing::FakeResponse::json(
        201, nlohmann::json{{"html_url", "https://github.com/octo/" + name}, {"owner", {{"login", "octo"}}}}.dump());
  }

  models::PublishRequest request(const std::string& folder, const std::string& snapshot, bool existing = false) {
    models::PublishRequest r;
    r.rootId = "tembrook-builds";
    r.folder = folder;
    r.name = "demo";
    r.description = "A demo";
    r.scanSnapshot = snapshot;
    r.useExistingRepository = existing;
    return r;
  }
  Result<models::PublishResult> publish(const models::PublishRequest& r) {
    return publisher::publish_repo(*state_, runtime_, r, options_for(*state_));
  }
  /// The page's road through the commands: the safety scan of `folder` (its snapshot kept in
  /// `snapshot`), then the publish as the repository `name` repeating the reviewed snapshot.
  Result<std::string> review_and_publish(const std::string& folder, const std::string& name,
                                         const std::string& description, std::string& snapshot) {
    auto scanned = call("scan_publish", {{"request", {{"rootId", "tembrook-builds"}, {"folder", folder}}}});
    if (!scanned) return scanned;
    snapshot = nlohmann::json::parse(*scanned).at("snapshot");
    return call("publish_repo", {{"request",
                                  {{"rootId", "tembrook-builds"},
                                   {"folder", folder},
                                   {"name", name},
                                   {"description", description},
                                   {"isPrivate", true},
                                   {"useExistingRepository", false},
                                   {"overrideRisks", false},
                                   {"scanSnapshot", snapshot}}}});
  }
  std::vector<testing::FakeRequest> requests_to(const std::string& method, const std::string& path) const {
    std::vector<testing::FakeRequest> out;
    for (auto& r : github_.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  GitIdentity identity_;
  testing::SshStandIn ssh_;
  testing::FakeGitHub github_;
  std::atomic<bool> upper_case_ids_ = false;  // read by the fake's threads
};

TEST_F(PublishFlow, PlainFolderIsPublishedAsANewRepositoryThroughTheCommand) {
  const fs::path project = folder("Demo", {{"app.py", "print('hi')\n"}});
  serve("demo");
  start();
  std::string snapshot;
  auto answer = review_and_publish("Demo", "  demo  ", " A demo ", snapshot);
  ASSERT_TRUE(answer) << answer.error();

  const std::string commit = testing::git_in(project, {"rev-parse", "HEAD"});
  const auto result = nlohmann::json::parse(*answer);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["url"], "https://github.com/octo/demo");
  EXPECT_EQ(result["steps"], nlohmann::json::array({"Initialized Git repository (branch main)",
                                                    "Created a default .gitignore", "Created initial commit",
                                                    "Created private repo octo/demo",
                                                    "Pushed and verified branch main at " + commit,
                                                    "Added remote origin git@github.com:octo/demo.git"}));
  // One branch and no tag on the remote; origin and upstream set locally.
  EXPECT_EQ(refs_of(bare("demo")), "refs/heads/main " + commit);
  EXPECT_EQ(testing::git_in(project, {"remote", "get-url", "origin"}), "git@github.com:octo/demo.git");
  EXPECT_EQ(testing::git_in(project, {"config", "branch.main.remote"}), "origin");
  EXPECT_EQ(testing::git_in(project, {"config", "branch.main.merge"}), "refs/heads/main");
  // The user's Git sees the branch up to date with its upstream, as after a normal push.
  EXPECT_EQ(testing::git_in(project, {"rev-parse", "refs/remotes/origin/main"}), commit);
  EXPECT_EQ(status_line(project), "## main...origin/main");
  EXPECT_EQ(testing::read_file((project / ".gitignore").string()), secrets::DEFAULT_GITIGNORE);

  const auto created = requests_to("POST", "/user/repos");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].body, R"({"name":"demo","description":"A demo","private":true})");
  const auto log = state_->project_catalog().value().activity;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].action, "publish");
  EXPECT_EQ(log[0].target, "tembrook-builds:Demo");
  EXPECT_EQ(log[0].message, "Published the reviewed project snapshot to GitHub");
}

// A folder whose name ends in white space is reviewed and published like any other: a plain
// folder (the publish initializes it) and a repository with a commit.
TEST_F(PublishFlow, FoldersNamedWithTrailingWhiteSpaceAreReviewedAndPublished) {
  struct Case {
    std::string folder;
    bool repository;
    std::string name;
  };
  const Case cases[] = {{"notes ", false, "plain-space"},
                        {"notes\n", false, "plain-line"},
                        {"work ", true, "repo-space"},
                        {"work\n", true, "repo-line"}};
  for (const Case& c : cases) {
    if (c.repository) {
      testing::make_repo(builds_ / c.folder);
    } else {
      folder(c.folder, {{"app.py", "print('hi')\n"}});
    }
    serve(c.name);
  }
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path project = builds_ / c.folder;
    std::string snapshot;
    auto answer = review_and_publish(c.folder, c.name, "", snapshot);
    ASSERT_TRUE(answer) << answer.error();
    const std::string commit = testing::git_in(project, {"rev-parse", "HEAD"});
    EXPECT_EQ(snapshot, c.repository ? "commit:" + commit : "tree:" + testing::git_in(project, {"rev-parse", "HEAD^{tree}"}));
    EXPECT_EQ(refs_of(bare(c.name)), "refs/heads/main " + commit);
    EXPECT_EQ(status_line(project), "## main...origin/main");
  }
}

TEST_F(PublishFlow, ExistingRepositoryIsFastForwardedAndADivergedOneIsNotTouched) {
  // The remote holds the first commit; the project is a copy with one more.
  const fs::path seed = testing::make_repo(scratch("seed"));
  ssh_.create_bare("octo", "demo");
  testing::git_in(seed, {"push", "-q", bare("demo").string(), "main"});
  const fs::path project = builds_ / "Demo";
  testing::git_in(home_.path(), {"clone", "-q", "--no-local", bare("demo").string(), project.string()});
  testing::git_in(project, {"remote", "remove", "origin"});
  testing::commit_file(project, "more.txt");
  serve("demo");
  upper_case_ids_ = true;  // GitHub's answer is compared ignoring case
  bool fail_saves = false;
  inputs_.catalog_io.failpoint = [&fail_saves](storage::Step, const std::string&) { return fail_saves ? EIO : 0; };
  std::vector<std::string> warnings;
  log::set_sink([&warnings](log::Level, std::string_view target, std::string_view message) {
    warnings.push_back(std::string(target) + ": " + std::string(message));
  });
  start();
  fail_saves = true;  // the publish still succeeds, with a warning step

  const std::string head = testing::git_in(project, {"rev-parse", "HEAD"});
  auto published = publish(request("Demo", snapshot_of(project), true));
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(published->url, "https://github.com/octo/demo");
  EXPECT_EQ(published->steps, (std::vector<std::string>{"Published to existing repo octo/demo without force",
                                                        "Pushed and verified branch main at " + head,
                                                        "Added remote origin git@github.com:octo/demo.git",
                                                        "Warning: publishing succeeded, but Quillbox could not update "
                                                        "its activity log"}));
  log::set_sink({});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], StartsWith("quillbox_lib::commands: The project was published, but its activity could not "
                                      "be recorded: "));
  EXPECT_EQ(refs_of(bare("demo")), "refs/heads/main " + head);
  EXPECT_TRUE(requests_to("POST", "/user/repos").empty());
  fail_saves = false;

  // Someone else pushes meanwhile; a new local commit diverges and is refused without force.
  const fs::path other = scratch("other");
  testing::git_in(home_.path(), {"clone", "-q", "--no-local", bare("demo").string(), other.string()});
  testing::commit_file(other, "theirs.txt");
  testing::git_in(other, {"push", "-q", "origin", "main"});
  const std::string theirs = testing::git_in(other, {"rev-parse", "HEAD"});
  testing::git_in(project, {"remote", "remove", "origin"});
  testing::commit_file(project, "mine.txt");
  auto rejected = publish(request("Demo", snapshot_of(project), true));
  ASSERT_FALSE(rejected);
  EXPECT_THAT(rejected.error(), StartsWith("Could not push the repository: "));
  EXPECT_THAT(rejected.error(),
              HasSubstr(". Quillbox preserved the repository at https://github.com/octo/demo and the reviewed local "
                        "commit rather than risk deleting concurrent remote work. Local origin was configured for "
                        "recovery"));
  EXPECT_EQ(refs_of(bare("demo")), "refs/heads/main " + theirs);
  EXPECT_EQ(testing::git_in(project, {"remote", "get-url", "origin"}), "git@github.com:octo/demo.git");
  EXPECT_FALSE(has_ref(project, "refs/remotes/origin/main")) << "a refused push records nothing as pushed";
  EXPECT_TRUE(state_->project_catalog().value().activity.empty());
}

TEST_F(PublishFlow, ABranchWithASlashIsUpToDateWithItsOriginBranchAfterThePush) {
  const fs::path project = testing::make_repo(builds_ / "Demo");
  testing::git_in(project, {"switch", "-q", "-c", "feature/x"});
  testing::commit_file(project, "more.txt");
  serve("demo", false, {"feature/x"});
  start();
  const std::string head = testing::git_in(project, {"rev-parse", "HEAD"});
  auto published = publish(request("Demo", snapshot_of(project)));
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(refs_of(bare("demo")), "refs/heads/feature/x " + head);
  EXPECT_EQ(testing::git_in(project, {"rev-parse", "refs/remotes/origin/feature/x"}), head);
  EXPECT_FALSE(has_ref(project, "refs/remotes/origin/main"));
  EXPECT_EQ(status_line(project), "## feature/x...origin/feature/x");
}

TEST_F(PublishFlow, AFolderStagedBeforeAnyIgnoreRulePublishesWhatItsReviewShowed) {
  // `git init && git add -A` before any .gitignore: the environment file and the dependencies are
  // already in the project's index, and the publish uploads them.
  const fs::path project = folder("Staged", {{".env", "TOKEN=local\n"},
                                            {"node_modules/left-pad/index.js", "module.exports = 1;\n"},
                                            {"index.js", "console.log('hi');\n"}});
  testing::init_repo(project);
  testing::git_in(project, {"add", "-A"});
  serve("demo");
  start();
  auto reviewed = call("scan_publish", {{"request", {{"rootId", "tembrook-builds"}, {"folder", "Staged"}}}});
  ASSERT_TRUE(reviewed) << reviewed.error();
  const auto review = nlohmann::json::parse(*reviewed);
  // The three staged files and the default .gitignore; the user sees the .env it would upload.
  EXPECT_EQ(review["files"], 4);
  ASSERT_EQ(review["findings"].size(), 1u);
  EXPECT_EQ(review["findings"][0]["file"], ".env");
  EXPECT_EQ(review["findings"][0]["rule"], "Environment file would be pushed");
  const std::string snapshot = review["snapshot"];

  auto r = request("Staged", snapshot);
  r.overrideRisks = true;
  auto published = publish(r);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ("tree:" + testing::git_in(bare("demo"), {"rev-parse", "refs/heads/main^{tree}"}), snapshot);
  EXPECT_EQ(testing::git_in(bare("demo"), {"ls-tree", "-r", "--name-only", "main"}),
            ".env\n.gitignore\nindex.js\nnode_modules/left-pad/index.js");
}

// ---- programs named by a folder's own Git configuration ----

/// A committed repository whose every path selects the drivers "x" (filter, diff and merge), with
/// three commits signed in the X.509, OpenPGP and SSH forms on top, and `a.txt` touched since its
/// commit, so that a status cleans it again.
fs::path make_hostile_base(const fs::path& project) {
  testing::init_repo(project);
  testing::write_file((project / ".gitattributes").string(), "* filter=x diff=x merge=x\n");
  testing::write_file((project / "a.txt").string(), "hello\n");
  testing::git_in(project, {"add", "-A"});
  testing::git_in(project, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"});
  const std::string tree = testing::git_in(project, {"rev-parse", "HEAD^{tree}"});
  std::string parent = testing::git_in(project, {"rev-parse", "HEAD"});
  for (const char* kind : {"SIGNED MESSAGE", "PGP SIGNATURE", "SSH SIGNATURE"}) {
    const std::string body = "tree " + tree + "\nparent " + parent +
                             "\nauthor T <t@example.com> 1700000000 +0000\ncommitter T <t@example.com> 1700000000 +0000\n"
                             "gpgsig -----BEGIN " + kind + "-----\n AAAA\n -----END " + kind + "-----\n\nsigned\n";
    git::Command hash = git::command(project);
    for (const char* item : {"hash-object", "-t", "commit", "-w", "--stdin"}) hash.arg(item);
    auto id = git::checked_output_with_input(std::move(hash), body, "test setup");
    EXPECT_TRUE(id) << id.error();
    parent = git::trimmed(id.value_or(""));
  }
  testing::git_in(project, {"update-ref", "refs/heads/main", parent});
  const auto later = fs::last_write_time(project / "a.txt") + std::chrono::seconds(5);
  fs::last_write_time(project / "a.txt", later);
  return project;
}

/// A program outside the folders that leaves a marker, a folder of hooks that run it, and the
/// user's configuration in a scratch home; `check` runs each case through every entry point.
class HostileFolders : public PublishFlow {
 protected:
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> config;
    // Raw Git arguments that run the program when nothing stops it; none for a setting no step of
    // this program reaches at all.
    std::vector<std::string> trigger;
    std::function<void(const fs::path&)> setup;
    bool refused = true;  // the safety scan names the keys and the publish stops
  };

  HostileFolders() {
    fs::create_directories(hooks);
    testing::write_file(program.string(), "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    fs::permissions(program, fs::perms::owner_all);
    env.set("HOME", outside.string());
    env.set("XDG_CONFIG_HOME", (outside / "config").string());
    for (const char* hook : {"pre-commit", "post-commit", "reference-transaction", "post-index-change", "pre-push",
                             "post-checkout", "pre-auto-gc", "fsmonitor-watchman"}) {
      fs::copy_file(program, hooks / hook);
    }
    testing::write_file((outside / "included").string(), "[filter \"x\"]\n\tclean = " + run + "\n");
  }

  void check(const std::vector<Case>& cases) {
    start();
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      const std::string name = "Hostile" + std::to_string(n++);
      const fs::path project = make_hostile_base(builds_ / name);
      for (const auto& [key, value] : c.config) testing::git_in(project, {"config", key, value});
      if (c.setup) c.setup(project);
      fs::remove(marker);

      // The entry points: the full scan (health), the safety scan, the publish.
      auto scanned = call("scan_builds", nlohmann::json::object());
      ASSERT_TRUE(scanned) << scanned.error();
      auto reviewed = call("scan_publish", {{"request", {{"rootId", "tembrook-builds"}, {"folder", name}}}});
      const std::string head = testing::git_in(project, {"rev-parse", "HEAD"});
      const std::string snapshot = reviewed ? nlohmann::json::parse(*reviewed).value("snapshot", "") : "commit:" + head;
      serve(name);
      auto r = request(name, snapshot);
      r.name = name;
      auto published = publish(r);
      if (c.refused) {
        ASSERT_FALSE(reviewed);
        EXPECT_THAT(reviewed.error(), HasSubstr("Automatic publishing is disabled"));
        ASSERT_FALSE(published);
      } else {
        ASSERT_TRUE(published) << published.error();
      }
      EXPECT_FALSE(fs::exists(marker)) << testing::read_file(marker.string());

      // The fixture does run the program where nothing stops it.
      if (!c.trigger.empty()) {
        platform::process::Command raw{"/usr/bin/git"};
        raw.current_dir(project);
        for (const auto& item : c.trigger) raw.arg(item);
        (void)platform::process::run_to_end(raw);
        EXPECT_TRUE(fs::exists(marker));
      }
      fs::remove_all(project);
    }
  }

  const fs::path outside = scratch("outside");
  const fs::path marker = outside / "marker";
  const fs::path program = outside / "program";
  const fs::path hooks = outside / "hooks";
  const std::string run = program.string();
  const std::vector<std::string> status = {"status", "--porcelain"};
  const std::vector<std::string> history = {"log", "-m", "--format=", "--name-only", "-z", "HEAD", "--"};
  testing::ScopedEnv env;
};

TEST_F(HostileFolders, NoDriverHookOrSignatureProgramOfTheFolderRuns) {
  check({
      {"clean filter", {{"filter.x.clean", run}}, status, {}},
      {"process filter", {{"filter.x.process", run}, {"filter.x.required", "true"}}, status, {}},
      {"fsmonitor", {{"core.fsmonitor", run}}, status, {}},
      {"hooks path", {{"core.hooksPath", hooks.string()}}, {"update-ref", "refs/heads/probe", "HEAD"}, {}},
      {"hooks folder", {}, {"update-ref", "refs/heads/probe", "HEAD"},
       [&](const fs::path& p) {
         fs::copy(hooks, p / ".git/hooks", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
       },
       false},
      {"x509 signature", {{"log.showSignature", "true"}, {"gpg.x509.program", run}}, history, {}},
      {"openpgp signature", {{"log.showSignature", "true"}, {"gpg.openpgp.program", run}}, history, {}},
      {"gpg program", {{"log.showSignature", "true"}, {"gpg.program", run}}, history, {}},
      {"ssh signature",
       {{"log.showSignature", "true"}, {"gpg.ssh.program", run}, {"gpg.ssh.allowedSignersFile", run}},
       history, {}},
      {"submodule's own filter", {}, status,
       [&](const fs::path& p) {
         const fs::path source = outside / "submodule-source";
         testing::init_repo(source);
         testing::commit_file(source, ".gitattributes", "a.txt filter=x\n");
         testing::commit_file(source, "a.txt", "hello\n");
         testing::git_in(p, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.string(), "sub"});
         testing::git_in(p, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "sub"});
         testing::git_in(p / "sub", {"config", "filter.x.clean", run});
         fs::last_write_time(p / "sub/a.txt", fs::last_write_time(p / "sub/a.txt") + std::chrono::seconds(5));
       },
       false},
  });
}

TEST_F(HostileFolders, NoProgramOfIncludedOrUnreachedSettingsRuns) {
  check({
      {"include", {{"include.path", (outside / "included").string()}}, status, {}},
      {"conditional include", {}, status,
       [&](const fs::path& p) {
         testing::git_in(p, {"config", "includeIf.gitdir:" + (p / ".git").string() + ".path",
                             (outside / "included").string()});
       }},
      {"worktree configuration", {{"core.repositoryFormatVersion", "1"}, {"extensions.worktreeConfig", "true"}}, status,
       [&](const fs::path& p) {
         testing::write_file((p / ".git/config.worktree").string(), "[filter \"x\"]\n\tclean = " + run + "\n");
       }},
      {"smudge filter", {{"filter.x.smudge", run}}, {}, {}},
      {"diff drivers", {{"diff.x.textconv", run}, {"diff.x.command", run}, {"diff.external", run}}, {}, {}},
      {"transports",
       {{"core.sshCommand", run}, {"core.askPass", run}, {"credential.helper", "!" + run},
        {"remote.up.url", "ext::" + run}, {"remote.up.uploadpack", run}, {"protocol.ext.allow", "always"},
        {"core.alternateRefsCommand", run}, {"uploadpack.packObjectsHook", run}},
       {}, {}},
  });
}

// Keys that name a program no Git run of the program starts leave the publish as it was.
TEST_F(HostileFolders, HarmlessProgramSettingsPublish) {
  check({
      {"pager, editors and aliases",
       {{"core.pager", run}, {"pager.status", run}, {"pager.log", "false"}, {"core.editor", run},
        {"sequence.editor", run}, {"alias.status", "!" + run}, {"alias.st", "!" + run}},
       {"st"}, {}, false},
      {"merge driver and external diff", {{"merge.x.driver", run}, {"diff.external", run}}, {}, {}, false},
      {"signature checks, prompts and submodule updates",
       {{"log.showSignature", "true"}, {"merge.verifySignatures", "true"}, {"core.askPass", run},
        {"submodule.sub.update", "rebase"}, {"submodule.other.update", "!" + run}},
       {}, {}, false},
  });
}

// Folders that have Git open a repository other than their own `.git`, and there run the
// folder's clean filter: a bare repository at the folder's top (`core.worktree = .`) behind a
// `.git` Git rejects, a `.git` that leads back to the folder, one that leads out of it, and a
// repository around the folder. Plain `git status` runs the program in each; no entry point does.
TEST_F(HostileFolders, GitOpensOnlyTheFolderOwnRepository) {
  // Plain Git, as a user would run it in the folder.
  auto plain_git = [](const fs::path& p, const std::vector<std::string>& args) {
    platform::process::Command raw{"/usr/bin/git"};
    raw.current_dir(p);
    for (const auto& item : args) raw.arg(item);
    return platform::process::run_to_end(raw);
  };
  // The repository moved out of `.git` into the folder itself, which Git may then open as bare.
  auto bare_at_top = [&](const fs::path& p) {
    for (const auto& entry : fs::directory_iterator(p / ".git")) fs::rename(entry.path(), p / entry.path().filename());
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"core.bare", "false"}, {"core.worktree", "."}, {"filter.x.clean", run}}) {
      auto set = plain_git(p, {"--git-dir=.", "config", key, value});
      EXPECT_TRUE(set && set->status.success()) << key;
    }
  };
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> setup;
    std::function<void(const fs::path&)> teardown;
  };
  const std::vector<Case> cases = {
      {"empty .git beside a bare repository", bare_at_top, {}},
      {"the same with the user's safe.bareRepository=all",
       [&](const fs::path& p) {
         bare_at_top(p);
         testing::write_file((outside / ".gitconfig").string(), "[safe]\n\tbareRepository = all\n");
       },
       [&](const fs::path&) { fs::remove(outside / ".gitconfig"); }},
      {"a .git Git cannot read beside a bare repository",
       [&](const fs::path& p) {
         bare_at_top(p);
         testing::write_file((p / ".git/HEAD").string(), "not a reference\n");
       },
       {}},
      {"a pipe as .git beside a bare repository",
       [&](const fs::path& p) {
         bare_at_top(p);
         fs::remove(p / ".git");
         testing::replace_with_fifo(p / ".git");
       },
       {}},
      {".git a link to the folder itself",
       [&](const fs::path& p) {
         bare_at_top(p);
         fs::remove(p / ".git");
         fs::create_directory_symlink(".", p / ".git");
       },
       {}},
      {".git a file naming a repository outside",
       [&](const fs::path& p) {
         const fs::path elsewhere = outside / "elsewhere.git";
         fs::rename(p / ".git", elsewhere);
         testing::write_file((p / ".git").string(), "gitdir: " + elsewhere.string() + "\n");
         testing::git_in(p, {"config", "filter.x.clean", run});
       },
       [&](const fs::path&) { fs::remove_all(outside / "elsewhere.git"); }},
      {"a repository around the folder",
       [&](const fs::path& p) {
         // The folder's content, committed in the workspace root made a repository.
         fs::remove_all(p / ".git");
         testing::init_repo(builds_);
         testing::git_in(builds_, {"config", "filter.x.clean", run});
         testing::git_in(builds_, {"add", "--", p.filename().string()});
         testing::git_in(builds_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "root"});
         fs::last_write_time(p / "a.txt", fs::last_write_time(p / "a.txt") + std::chrono::seconds(5));
       },
       [&](const fs::path&) { fs::remove_all(builds_ / ".git"); }},
  };
  start();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "Decoy" + std::to_string(n++);
    const fs::path project = make_hostile_base(builds_ / name);
    c.setup(project);

    // Plain Git does run the program; then `a.txt` is touched again, so a status cleans it anew.
    fs::remove(marker);
    (void)plain_git(project, status);
    EXPECT_TRUE(fs::exists(marker)) << "plain git ran no program";
    fs::remove(marker);
    fs::last_write_time(project / "a.txt", fs::last_write_time(project / "a.txt") + std::chrono::seconds(5));

    auto scanned = call("scan_builds", nlohmann::json::object());
    ASSERT_TRUE(scanned) << scanned.error();
    auto reviewed = call("scan_publish", {{"request", {{"rootId", "tembrook-builds"}, {"folder", name}}}});
    serve(name);
    auto r = request(name, reviewed ? nlohmann::json::parse(*reviewed).value("snapshot", "") : "tree:none");
    r.name = name;
    (void)publish(r);
    EXPECT_FALSE(fs::exists(marker)) << testing::read_file(marker.string());
    if (c.teardown) c.teardown(project);
    fs::remove_all(project);
  }
}

TEST_F(PublishFlow, TheUsersOwnFilterStillAppliesToHealth) {
  // A global filter that upper-cases, and one folder that names the same filter with a program of
  // its own: the user's filter is the one that runs, in both, so health sees no change.
  const fs::path home = scratch("home");
  const fs::path marker = home / "marker";
  fs::create_directories(home);
  testing::write_file((home / ".gitconfig").string(), "[filter \"g\"]\n\tclean = tr a-z A-Z\n");
  testing::ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  for (const std::string name : {"Global", "Redefined"}) {
    const fs::path project = builds_ / name;
    testing::init_repo(project);
    testing::commit_file(project, ".gitattributes", "a.txt filter=g\n");
    testing::commit_file(project, "a.txt", "hello\n");
    EXPECT_EQ(testing::git_in(project, {"show", "HEAD:a.txt"}), "HELLO");
    if (name == "Redefined") testing::git_in(project, {"config", "filter.g.clean", "touch " + marker.string()});
    fs::last_write_time(project / "a.txt", fs::last_write_time(project / "a.txt") + std::chrono::seconds(5));
  }
  start();
  auto scanned = call("scan_builds", nlohmann::json::object());
  ASSERT_TRUE(scanned) << scanned.error();
  const auto entries = nlohmann::json::parse(*scanned).at("entries");
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry["gitHealth"]["error"], nullptr) << entry["folder"];
    EXPECT_EQ(entry["gitHealth"]["dirty"], false) << entry["folder"];
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(PublishFlow, RepositoryStateAndSafetyGatesStopBeforeAnyChange) {
  const std::string aws_key = "AKIA" + std::string(16, 'Q');
  const std::string lfs = "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') + "\nsize 12\n";
  struct Case {
    std::string label;
    std::map<std::string, std::string> files;
    bool existing;
    bool override_risks;
    std::function<void(const fs::path&)> after_review;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"secret", {{"config.py", "key = '" + aws_key + "'\n"}}, false, false, {},
       "Publish blocked by the safety scan: 1 critical finding(s), 0 unscanned text file(s)"},
      {"lfs", {{"big.bin", lfs}}, false, true, {},
       "Publish blocked by 1 Git LFS pointer(s). Quillbox cannot override LFS findings because the referenced payloads "
       "were not scanned or uploaded"},
      {"changed", {{"a.txt", "a\n"}}, false, false,
       [](const fs::path& p) { testing::write_file((p / "a.txt").string(), "b\n"); },
       "The local Git content changed after the reviewed scan. Run the safety scan again"},
      {"absent", {{"a.txt", "a\n"}}, true, false, {}, "The repository octo/demo no longer exists"},
  };
  serve("demo");
  start();
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "P" + std::to_string(n++);
    const fs::path project = folder("" + name, c.files);
    const std::string snapshot = snapshot_of(project);
    if (c.after_review) c.after_review(project);
    const auto before = tree_of(project, true);
    auto r = request(name, snapshot, c.existing);
    r.overrideRisks = c.override_risks;
    auto published = publish(r);
    ASSERT_FALSE(published) << c.label;
    EXPECT_EQ(published.error(), c.error) << c.label;
    EXPECT_EQ(tree_of(project, true), before) << c.label;
  }
  EXPECT_TRUE(requests_to("POST", "/user/repos").empty());

  // A new repository whose name is taken, an archived one: refused before the scan.
  ssh_.create_bare("octo", "demo");
  const fs::path project = folder("Taken", {{"a.txt", "a\n"}});
  auto taken = publish(request("Taken", snapshot_of(project)));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "The repository octo/demo already exists");
  serve("demo", true);
  auto archived = publish(request("Taken", snapshot_of(project), true));
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.error(), "The repository octo/demo is archived; unarchive it before publishing");
  EXPECT_FALSE(fs::exists(project / ".git"));
  EXPECT_TRUE(state_->project_catalog().value().activity.empty());
}

// ---- what the push sends ----

/// Git run in `folder` with `input` on its standard input; the trimmed output.
std::string git_with_input(const fs::path& folder, std::initializer_list<std::string_view> args, std::string_view input) {
  auto out = git::checked_output_with_input(testing::git_command(folder, args), input, "git");
  EXPECT_TRUE(out) << out.error();
  return git::trimmed(out.value_or(""));
}

/// A commit that nothing names, holding `secret.txt` with `key`: answers its id and the key's blob.
std::pair<std::string, std::string> unnamed_secret_commit(const fs::path& project, const std::string& key) {
  const std::string blob = git_with_input(project, {"hash-object", "-w", "--stdin"}, "aws = " + key + "\n");
  const std::string tree = git_with_input(project, {"mktree"}, "100644 blob " + blob + "\tsecret.txt\n");
  return {testing::git_in(project, {"commit-tree", tree, "-m", "secret"}), blob};
}

/// Rewrites the folder's commit-graph so that it gives `child` the parent `parent` (both in it), as
/// a graph written elsewhere can.
void graph_gives_parent(const fs::path& graph, const std::string& child, const std::string& parent) {
  std::string bytes = testing::read_file(graph.string());
  ASSERT_EQ(bytes.substr(0, 4), "CGPH");
  auto number = [&](std::size_t at, int length) {
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  std::map<std::string, std::size_t> chunks;
  for (int i = 0; i < static_cast<unsigned char>(bytes[6]); ++i) {
    chunks[bytes.substr(8 + 12 * i, 4)] = number(8 + 12 * i + 4, 8);
  }
  const std::uint64_t commits = number(chunks.at("OIDF") + 255 * 4, 4);
  auto position = [&](const std::string& id) {
    for (std::uint64_t i = 0; i < commits; ++i) {
      if (bytes.compare(chunks.at("OIDL") + 20 * i, 20, testing::id_bytes(id)) == 0) return i;
    }
    ADD_FAILURE() << id << " is not in the graph";
    return std::uint64_t{0};
  };
  // Each commit's data: its tree, its first and second parent, its level and time.
  const std::size_t entry = chunks.at("CDAT") + 36 * position(child);
  const std::size_t parent_entry = chunks.at("CDAT") + 36 * position(parent);
  auto put = [&](std::size_t at, std::uint64_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8) bytes[at + i] = static_cast<char>(value & 0xff);
  };
  put(entry + 20, position(parent));
  put(entry + 28, ((number(parent_entry + 28, 4) >> 2) + 1) << 2 | (number(entry + 28, 4) & 3));
  testing::write_file(graph.string(), bytes);
}

/// Adds a newer pack of one object whose index claims `id` for the text "clean".
void forge_second_copy(const fs::path& project, const fs::path& scratch, const std::string& id) {
  testing::init_repo(scratch);
  const std::string clean = git_with_input(scratch, {"hash-object", "-w", "--stdin"}, "clean\n");
  const std::string name = git_with_input(scratch, {"pack-objects", "-q", (scratch / "forged").string()}, clean + "\n");
  std::string index = testing::read_file((scratch / ("forged-" + name + ".idx")).string());
  const unsigned first = static_cast<unsigned char>(testing::id_bytes(id)[0]);
  for (unsigned b = 0; b < 256; ++b) index[8 + 4 * b + 3] = b >= first ? 1 : 0;
  index.replace(8 + 256 * 4, 20, testing::id_bytes(id));
  const fs::path base = project / ".git/objects/pack" / ("pack-" + name);
  fs::copy_file(scratch / ("forged-" + name + ".pack"), base.string() + ".pack");
  testing::write_file(base.string() + ".idx", index);
  // Newer than the history's own pack, so Git looks in it first.
  for (const char* extension : {".pack", ".idx"}) {
    fs::last_write_time(base.string() + extension, fs::file_time_type::clock::now() + std::chrono::hours(1));
  }
}

/// A second commit on main whose tree is the first's with `notes.txt` naming `id` as a file.
void commit_as_file(const fs::path& project, const std::string& id) {
  // Written as bytes: Git's own commands check an entry's type.
  const std::string tree = git_with_input(
      project, {"hash-object", "-t", "tree", "--literally", "-w", "--stdin"},
      "100644 file.txt" + std::string(1, '\0') + testing::id_bytes(testing::git_in(project, {"rev-parse", "HEAD:file.txt"})) +
          "100644 notes.txt" + std::string(1, '\0') + testing::id_bytes(id));
  testing::git_in(project, {"update-ref", "refs/heads/main",
                            testing::git_in(project, {"commit-tree", tree, "-p", "HEAD", "-m", "notes"})});
}

/// An annotated tag of the head commit whose message holds `key`, signed as far as its armour goes.
std::string signed_tag(const fs::path& project, const std::string& key) {
  return git_with_input(project, {"mktag"},
                        "object " + testing::git_in(project, {"rev-parse", "HEAD"}) +
                            "\ntype commit\ntag v1\ntagger T <t@example.com> 1700000000 +0000\n\nrelease " + key +
                            "\n-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE+abc/def==\n=abcd\n-----END PGP SIGNATURE-----\n");
}

// A commit holding a key that nothing names, which the folder's own indexes put in the history
// another way: a pack bitmap made while grafts named it the parent, a commit-graph that names it
// the parent (with the folder's Git told to ignore the graph), or a second copy of the key's blob
// that reads "clean"; a key in a tag that a tree names as a file, loose or packed; a key in the
// message of a signed tag that the history merged, which the merge commit carries in a header.
// The publish uploads none of what the review did not read: it sends the clean commit, or refuses.
TEST_F(PublishFlow, ThePushSendsNothingTheReviewDidNotRead) {
  const std::string key = "AKIA" + std::string(16, 'W');
  struct Case {
    std::string folder;
    std::function<std::string(const fs::path&)> make;  ///< answers the object holding the key
    bool published;
    std::string refusal = "is corrupt";  ///< what a refusal says after the folder
  };
  auto tag_as_file = [&](const fs::path& project, bool packed) {
    testing::make_repo(project);
    const std::string tag = signed_tag(project, key);
    commit_as_file(project, tag);
    if (packed) testing::git_in(project, {"repack", "-q", "-a", "-d"});
    // Git's own check of the history reads it as a file.
    EXPECT_EQ(git::succeeds(project, {"rev-list", "--objects", "HEAD"}, "test"), true);
    return tag;
  };
  const std::vector<Case> cases = {
      {"TagAsFile", [&](const fs::path& project) { return tag_as_file(project, false); }, false},
      {"TagAsFilePacked", [&](const fs::path& project) { return tag_as_file(project, true); }, false},
      {"MergedTag",
       [&](const fs::path& project) {
         testing::make_repo(project);
         testing::git_in(project, {"checkout", "-q", "-b", "side"});
         testing::write_file((project / "side.txt").string(), "side\n");
         testing::git_in(project, {"add", "side.txt"});
         testing::git_in(project, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "side"});
         testing::git_in(project, {"update-ref", "refs/tags/v1", signed_tag(project, key)});
         testing::git_in(project, {"checkout", "-q", "main"});
         testing::write_file((project / "main.txt").string(), "main\n");
         testing::git_in(project, {"add", "main.txt"});
         testing::git_in(project, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "main"});
         testing::git_in(project, {"-c", "user.name=T", "-c", "user.email=t@example.com", "merge", "-q", "--no-ff", "-m",
                                   "merge", "v1"});
         testing::git_in(project, {"tag", "-d", "v1"});
         const std::string merge = testing::git_in(project, {"rev-parse", "HEAD"});
         EXPECT_THAT(testing::git_in(project, {"cat-file", "commit", merge}), HasSubstr("\nmergetag object "));
         return merge;
       },
       false, "Publish blocked by the safety scan: 1 critical finding(s), 0 unscanned text file(s)"},
      {"Bitmap",
       [&](const fs::path& project) {
         testing::make_repo(project);
         const auto [secret, blob] = unnamed_secret_commit(project, key);
         fs::create_directories(project / ".git/info");
         testing::write_file((project / ".git/info/grafts").string(),
                             testing::git_in(project, {"rev-parse", "HEAD"}) + " " + secret + "\n");
         testing::git_in(project, {"repack", "-q", "-a", "-d", "-b"});
         fs::remove(project / ".git/info/grafts");
         // Packed, as the grafts made it reachable.
         EXPECT_FALSE(fs::exists(project / ".git/objects" / secret.substr(0, 2) / secret.substr(2)));
         return blob;
       },
       true},
      {"Graph",
       [&](const fs::path& project) {
         testing::make_repo(project);
         const auto [secret, blob] = unnamed_secret_commit(project, key);
         testing::git_in(project, {"update-ref", "refs/keep/secret", secret});
         testing::git_in(project, {"commit-graph", "write", "--reachable"});
         testing::git_in(project, {"update-ref", "-d", "refs/keep/secret"});
         graph_gives_parent(project / ".git/objects/info/commit-graph", testing::git_in(project, {"rev-parse", "HEAD"}),
                            secret);
         testing::git_in(project, {"config", "core.commitGraph", "false"});
         return blob;
       },
       true},
      {"Copy",
       [&](const fs::path& project) {
         // The key in the last of 16,385 objects.
         testing::import_commit(project, [&](const auto& put) {
           for (int f = 0; f < 16'382; ++f) {
             const std::string line = "line " + std::to_string(f) + "\n";
             put("M 100644 inline f" + std::to_string(100'000 + f) + "\ndata " + std::to_string(line.size()) + "\n" + line);
           }
           const std::string secret = "aws = " + key + "\n";
           put("M 100644 inline zz-secret.txt\ndata " + std::to_string(secret.size()) + "\n" + secret);
         });
         const std::string blob = testing::git_in(project, {"rev-parse", "main:zz-secret.txt"});
         forge_second_copy(project, scratch("forge"), blob);
         return blob;
       },
       false},
  };
  for (const auto& c : cases) serve(c.folder);
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path project = builds_ / c.folder;
    const std::string blob = c.make(project);
    auto r = request(c.folder, "");
    r.name = c.folder;
    auto review = secrets::scan_publish(project);
    Result<models::PublishResult> published = fail("not reviewed: " + (review ? std::string() : review.error()));
    if (review) {
      r.scanSnapshot = review->snapshot;
      published = publish(r);
    }
    EXPECT_EQ(published.has_value(), c.published) << (published ? std::string() : published.error());
    if (!c.published && !published) {
      EXPECT_THAT(published.error(), HasSubstr(c.refusal == "is corrupt" ? "The Git repository of " + project.string() + " is corrupt"
                                                                         : c.refusal));
    }
    if (published) {
      EXPECT_THAT(review->findings, ::testing::IsEmpty());
    }
    // Read back: the remote holds no copy of the key.
    if (fs::exists(bare(c.folder))) {
      auto held = platform::process::run_to_end(testing::git_command(bare(c.folder), {"cat-file", "-e", blob}));
      ASSERT_TRUE(held);
      EXPECT_FALSE(held->status.success());
      auto stored = git::checked_output(
          testing::git_command(bare(c.folder), {"cat-file", "--batch-all-objects", "--batch"}), "read back");
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_THAT(*stored, Not(HasSubstr(key)));
    }
  }
}

// What the push would refuse to read (a loose object with bytes after its compressed stream, which
// Git's readers hand on without looking past it) ends the publish at its review, before GitHub is
// asked to create anything.
TEST_F(PublishFlow, WhatThePushWouldRefuseEndsThePublishBeforeGitHubIsAsked) {
  serve("demo");
  start();
  const fs::path project = builds_ / "Damaged";
  testing::make_repo(project);
  testing::commit_file(project, "a.txt", "a\n");
  auto review = secrets::scan_publish(project);
  ASSERT_TRUE(review) << review.error();
  const std::string blob = testing::git_in(project, {"rev-parse", "HEAD:a.txt"});
  const fs::path file = project / ".git/objects" / blob.substr(0, 2) / blob.substr(2);
  const std::string stored = testing::read_file(file.string());
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  testing::write_file(file.string(), stored + "garbage");
  auto published = publish(request("Damaged", review->snapshot));
  ASSERT_FALSE(published);
  EXPECT_THAT(published.error(), StartsWith("The Git repository of "));
  EXPECT_THAT(published.error(), ::testing::EndsWith(" is corrupt: the loose object " + blob + " has bytes after its end"));
  EXPECT_THAT(requests_to("POST", "/user/repos"), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(bare("demo")));
}

// A loose object nothing reaches (an empty file a crash left, another damaged) is never read by the
// push, and publishing such a repository goes through as Git's own push would.
TEST_F(PublishFlow, LooseObjectsNothingReachesDoNotStopThePublish) {
  serve("demo");
  start();
  const fs::path project = builds_ / "Leftovers";
  testing::make_repo(project);
  testing::commit_file(project, "a.txt", "a\n");
  for (const char* id : {"0123456789abcdef0123456789abcdef01234567", "fedcba9876543210fedcba9876543210fedcba98"}) {
    const fs::path file = project / ".git/objects" / std::string(id, 2) / std::string(id + 2);
    fs::create_directories(file.parent_path());
    testing::write_file(file.string(), id[0] == '0' ? "" : "not zlib");
  }
  auto review = secrets::scan_publish(project);
  ASSERT_TRUE(review) << review.error();
  auto published = publish(request("Leftovers", review->snapshot));
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(refs_of(bare("demo")), "refs/heads/main " + testing::git_in(project, {"rev-parse", "HEAD"}));
}

// A branch may name any object, but Git puts only a commit on a pushed branch: a branch naming a
// tree, a blob or a tag (of a commit too) is refused by the review, and the publish stops there,
// before GitHub is asked to create anything.
TEST_F(PublishFlow, ABranchNamingAnythingButACommitIsRefusedBeforeGitHubIsAsked) {
  serve("demo");
  start();
  const fs::path project = builds_ / "Odd";
  testing::make_repo(project);
  testing::commit_file(project, "a.txt", "a\n");
  const std::string commit = testing::git_in(project, {"rev-parse", "HEAD"});
  testing::git_in(project, {"tag", "-a", "-m", "tag of a tree", "tree-tag", "HEAD^{tree}"});
  testing::git_in(project, {"tag", "-a", "-m", "tag of a commit", "commit-tag", "HEAD"});
  const struct {
    std::string object;
    std::string type;
  } cases[] = {
      {testing::git_in(project, {"rev-parse", "HEAD^{tree}"}), "tree"},
      {testing::git_in(project, {"rev-parse", "HEAD:a.txt"}), "blob"},
      {testing::git_in(project, {"rev-parse", "tree-tag"}), "tag"},
      {testing::git_in(project, {"rev-parse", "commit-tag"}), "tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    // Git's own commands refuse to write such a branch; a file written by hand is one.
    testing::write_file((project / ".git/refs/heads/main").string(), c.object + "\n");
    const std::string expected = "The branch main names a Git " + c.type + ", not a commit; only a commit can be published";
    auto review = secrets::scan_publish(project);
    ASSERT_FALSE(review);
    EXPECT_EQ(review.error(), expected);
    auto published = publish(request("Odd", "commit:" + c.object));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), expected);
  }
  testing::git_in(project, {"checkout", "-q", "--detach", commit});
  testing::write_file((project / ".git/HEAD").string(), cases[0].object + "\n");
  auto detached = secrets::scan_publish(project);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), "HEAD names a Git tree, not a commit; only a commit can be published");
  EXPECT_THAT(requests_to("POST", "/user/repos"), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(bare("demo")));
}

TEST_F(PublishFlow, FailedCreationRollsBackOnlyWhileGitHubHasNothing) {
  serve("demo");
  start();
  const fs::path project = folder("Demo", {{"a.txt", "a\n"}});
  ASSERT_TRUE(testing::git_in(project.parent_path(), {"init", "-q", "-b", "main", project.string()}).empty());
  const auto before = tree_of(project);
  const std::string snapshot = snapshot_of(project);

  // GitHub refuses and has nothing: the preparation is undone.
  answer_creation_with(testing::FakeResponse::json(422, R"({"message":"Validation Failed","errors":[{"message":"name is bad"}]})"));
  auto refused = publish(request("Demo", snapshot));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "GitHub repository creation failed (422 Unprocessable Entity): name is bad");
  EXPECT_EQ(tree_of(project), before);
  EXPECT_EQ(refs_of(project), "");

  // GitHub fails but did create it: the local commit stays for recovery.
  answer_creation_with(testing::FakeResponse::json(502, R"({"message":"Bad Gateway"})"));
  github_.route("GET", "/repos/octo/demo", [this](const testing::FakeRequest&) {
    // Absent when asked before the creation, present when asked after it.
    return testing::FakeResponse::json(requests_to("POST", "/user/repos").size() >= 2 ? 200 : 404,
                                       R"({"archived":false})");
  });
  auto kept = publish(request("Demo", snapshot));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(),
            "GitHub repository creation failed (502 Bad Gateway): Bad Gateway. GitHub now reports "
            "https://github.com/octo/demo exists, so Quillbox preserved the reviewed local commit for recovery");
  EXPECT_EQ(testing::git_in(project, {"log", "-1", "--format=%s"}), "Initial commit");

  // GitHub fails and cannot say whether it created it: the (now committed) project is kept as well.
  github_.route("GET", "/repos/octo/demo", [this](const testing::FakeRequest&) {
    if (requests_to("POST", "/user/repos").size() < 3) return testing::FakeResponse::json(404, "{}");
    return testing::FakeResponse::json(500, R"({"message":"boom"})");
  });
  const std::string head = testing::git_in(project, {"rev-parse", "HEAD"});
  auto unknown = publish(request("Demo", snapshot_of(project)));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "GitHub repository creation failed (502 Bad Gateway): Bad Gateway. Quillbox could not determine whether "
            "GitHub created the repository (Repository availability check failed (500 Internal Server Error): boom), "
            "so it preserved the reviewed local commit for recovery");
  EXPECT_EQ(testing::git_in(project, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git::succeeds(project, {"remote", "get-url", "origin"}, "test"), false);

  // A folder without Git: the undo leaves the repository the preparation created, which holds its
  // objects, with no branch, index or .gitignore of the publish.
  serve("demo");
  answer_creation_with(testing::FakeResponse::json(422, R"({"message":"Validation Failed","errors":[{"message":"name is bad"}]})"));
  const fs::path fresh = folder("Fresh", {{"a.txt", "a\n"}});
  const auto fresh_before = tree_of(fresh);
  auto fresh_refused = publish(request("Fresh", snapshot_of(fresh)));
  ASSERT_FALSE(fresh_refused);
  EXPECT_EQ(fresh_refused.error(), refused.error());
  EXPECT_EQ(tree_of(fresh), fresh_before);
  EXPECT_EQ(refs_of(fresh), "");

  // The user configures the new repository while GitHub is asked: it stays, and the answer says
  // what was found.
  const fs::path busy = folder("Busy", {{"a.txt", "a\n"}});
  github_.route("POST", "/user/repos", [busy](const testing::FakeRequest&) {
    testing::git_in(busy, {"config", "my.setting", "precious"});
    return testing::FakeResponse::json(500, R"({"message":"boom"})");
  });
  auto busy_refused = publish(request("Busy", snapshot_of(busy)));
  ASSERT_FALSE(busy_refused);
  EXPECT_EQ(busy_refused.error(),
            "GitHub repository creation failed (500 Internal Server Error): boom. Cleanup also failed: The new Git "
            "repository holds .git/config, which this publish did not write; Quillbox preserved the repository");
  EXPECT_EQ(testing::git_in(busy, {"config", "my.setting"}), "precious");
}

TEST_F(PublishFlow, AVerificationMismatchKeepsEverythingAndSetsUpOriginForRecovery) {
  const fs::path project = folder("Demo", {{"a.txt", "a\n"}});
  serve("demo");
  const std::string wrong(40, '0');
  github_.route("GET", "/repos/octo/demo/git/ref/heads/main",
                testing::FakeResponse::json(200, R"({"object":{"sha":")" + wrong + R"("}})"));
  start();
  auto published = publish(request("Demo", snapshot_of(project)));
  ASSERT_FALSE(published);
  const std::string commit = testing::git_in(project, {"rev-parse", "HEAD"});
  EXPECT_EQ(published.error(), "GitHub branch verification returned " + wrong + ", expected " + commit +
                                   ". Quillbox preserved the repository at https://github.com/octo/demo and the "
                                   "reviewed local commit rather than risk deleting concurrent remote work. Local "
                                   "origin was configured for recovery");
  EXPECT_EQ(refs_of(bare("demo")), "refs/heads/main " + commit);
  EXPECT_EQ(testing::git_in(project, {"remote", "get-url", "origin"}), "git@github.com:octo/demo.git");
  EXPECT_FALSE(has_ref(project, "refs/remotes/origin/main")) << "an unverified push is not recorded as pushed";
  EXPECT_TRUE(state_->project_catalog().value().activity.empty());
}

TEST_F(PublishFlow, OwnerAndAddressFromGitHubAreCheckedBeforeUse) {
  serve("demo");
  start();
  struct Case {
    std::string body;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {R"({"html_url":"https://github.com/octo/demo","owner":{"login":"x -oProxyCommand=evil"}})",
       "the owner login is not a valid GitHub account name"},
      {R"({"html_url":"https://evil.example/octo/demo","owner":{"login":"octo"}})",
       "the repository web address is not https://github.com/octo/demo"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder_name = "D" + std::to_string(n++);
    const fs::path project = folder("" + folder_name, {{"a.txt", "a\n"}});
    answer_creation_with(testing::FakeResponse::json(201, c.body));
    auto published = publish(request(folder_name, snapshot_of(project)));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), "GitHub returned an invalid repository response: " + c.detail) << c.body;
    EXPECT_EQ(git::succeeds(project, {"remote", "get-url", "origin"}, "test"), false);
  }

  // The login itself.
  github_.route("GET", "/user", testing::FakeResponse::json(200, R"({"login":"oc/to"})"));
  const fs::path project = folder("Login", {{"a.txt", "a\n"}});
  auto bad_login = publish(request("Login", snapshot_of(project)));
  ASSERT_FALSE(bad_login);
  EXPECT_EQ(bad_login.error(), "GitHub returned an invalid user response: the login is not a valid GitHub account name");
}

}  // namespace
}  // namespace quillbox::publisher
