// What `git::command` does with a folder's own Git configuration when it cannot read it: the
// command refuses to run rather than run without knowing which programs the folder names, and a
// pipe where it looks fails it at once.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git.hpp"
#include "git_internal.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace quillbox::git {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::string_view kRefusal = "Could not read the folder's Git configuration";

// A repository with more loose refs in refs/`folder` than a status's look lists.
fs::path crowded_repo(const fs::path& path, const std::string& folder) {
  const fs::path made = testing::make_repo(path);
  const std::string head = testing::git_in(made, {"rev-parse", "HEAD"});
  fs::create_directories(made / ".git/refs" / folder);
  for (int i = 0; i < 1100; ++i) testing::write_file((made / ".git/refs" / folder / ("r" + std::to_string(i))).string(), head + "\n");
  return made;
}

TEST(GitFolderConfiguration, AnUnreadableConfigurationStopsGitBeforeItRunsAnything) {
  testing::ScratchDir scratch;
  const fs::path base = scratch.path();
  const fs::path marker = base / "marker";
  const fs::path program = base / "program";
  testing::write_file(program.string(), "#!/bin/sh\ntouch '" + marker.string() + "'\ncat\n");
  fs::permissions(program, fs::perms::owner_all);

  // A configuration too large for the listing, which names a clean filter for a touched file.
  const fs::path project = testing::make_repo(base / "large");
  testing::write_file((project / ".gitattributes").string(), "file.txt filter=x\n");
  std::string padding = "[padding]\n";
  for (int i = 0; i < 5000; ++i) padding += "\tvalue = " + std::string(1000, 'p') + "\n";
  testing::write_file((project / ".git/config").string(),
                      testing::read_file((project / ".git/config").string()) + padding + "[filter \"x\"]\n\tclean = " +
                          program.string() + "\n");
  fs::last_write_time(project / "file.txt", fs::last_write_time(project / "file.txt") + std::chrono::seconds(5));
  Command status = command(project);
  status.arg("status").arg("--porcelain");
  auto refused = checked_output(std::move(status), "Could not inspect");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr(std::string(kRefusal)));
  EXPECT_FALSE(fs::exists(marker));

  // A configuration, a shared-metadata pointer or a .git that is a pipe: the command is built at
  // once, without waiting for a writer, and every runner fails it at once saying so (the limit is
  // only a hang guard: the message shows no run timed out).
  const platform::process::BoundsScope guard({{}, std::chrono::minutes(1), nullptr});
  const fs::path plain = base / "plain";
  fs::create_directories(plain);
  const fs::path fifos[] = {testing::make_repo(base / "config") / ".git/config",
                            testing::make_repo(base / "commondir") / ".git/commondir", plain / ".git"};
  for (const fs::path& fifo : fifos) {
    SCOPED_TRACE(fifo.string());
    testing::replace_with_fifo(fifo);
    const fs::path folder = fifo.filename() == ".git" ? fifo.parent_path() : fifo.parent_path().parent_path();
    const std::string reason = fifo.string() + " is a pipe, a socket or a device, not Git metadata";
    Command waiting = command(folder);
    EXPECT_EQ(refusal(waiting), reason);
    EXPECT_EQ(waiting.effective_env("GIT_CONFIG_COUNT"), "1");
    const std::string expected = "Could not inspect: " + reason;
    auto error_of = [](const auto& answer) { return answer ? std::string("(answered)") : answer.error(); };
    EXPECT_EQ(error_of(output(folder, {"rev-parse", "--absolute-git-dir"}, "Could not inspect")), expected);
    EXPECT_EQ(error_of(succeeds(folder, {"rev-parse", "--verify", "HEAD"}, "Could not inspect")), expected);
    waiting.arg("status");
    EXPECT_EQ(error_of(checked_output_capped_internal(std::move(waiting), 1024, std::chrono::minutes(1), "Could not inspect")),
              expected);
  }
}

// A pipe, a socket or a device that the folder's configuration includes, by any road Git takes to
// it, fails every command at once naming it, as one in the metadata folder does (a listing that
// waited for it would end with another message; the limit is only a hang guard).
TEST(GitFolderConfiguration, APipeTheConfigurationIncludesFailsTheFolderAtOnce) {
  testing::ScratchDir scratch;
  const fs::path base = scratch.path();
  const fs::path home = base / "home";
  fs::create_directories(home);
  testing::ScopedEnv env;
  env.set("HOME", home.string());
  const fs::path fifo = base / "fifo";
  testing::replace_with_fifo(fifo);
  testing::replace_with_fifo(home / "fifo");
  testing::write_file((base / "chain").string(), "[section]\n\tkey = 1\n[include]\n\tpath = fifo\n");
  const platform::process::BoundsScope guard({{}, std::chrono::minutes(1), nullptr});
  struct Case {
    std::string label;
    std::string config;  // appended to the repository's own
    fs::path reached;
  };
  const std::vector<Case> cases = {
      {"absolute", "[include]\n\tpath = " + fifo.string() + "\n", fifo},
      {"relative to the config's folder", "[include]\n\tpath = ../../fifo\n", base / "r1/.git/../../fifo"},
      {"from the home folder", "[Include]\n\tPath = ~/fifo\n", home / "fifo"},
      {"conditional", "[includeIf \"gitdir:/elsewhere/\"]\n\tpath = \"" + fifo.string() + "\" ; quoted\n", fifo},
      {"on the section's line", "[include] path = " + fifo.string() + "\n", fifo},
      {"through another file", "[include]\n\tpath = " + (base / "missing").string() + "\n\tpath = " +
                                   (base / "chain").string() + "\n",
       base / "fifo"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = testing::make_repo(base / ("r" + std::to_string(n++)));
    const fs::path config = folder / ".git/config";
    testing::write_file(config.string(), testing::read_file(config.string()) + c.config);
    const std::string reason = c.reached.string() + " is a pipe, a socket or a device, not Git metadata";
    EXPECT_EQ(refusal(command(folder, RefReach::Upstream)), reason);
    auto health = status(folder, StatusHeaders::Branch, 1 << 20, "Could not inspect");
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error(), "Could not inspect: " + reason);
  }

  // Includes that lead to no pipe leave the folder to Git's listing, as before.
  const fs::path plain = testing::make_repo(base / "plain");
  testing::write_file((plain / ".git/config").string(), testing::read_file((plain / ".git/config").string()) +
                                                            "[include]\n\tpath = " + (base / "missing").string() +
                                                            "\n# path = " + fifo.string() + "\n");
  EXPECT_EQ(refusal(command(plain)), std::nullopt);
}

// A listing Git could not finish (here: it waits on a pipe an include names past what the look
// reads) is the answer for every later command of the same command: one wait, never one per Git
// run. A command of its own lists again.
TEST(GitFolderConfiguration, AListingThatFailedAnswersTheRestOfTheCommand) {
  testing::ScratchDir scratch;
  const fs::path base = scratch.path();
  const fs::path fifo = base / "fifo";
  testing::replace_with_fifo(fifo);
  std::string large = "[padding]\n";
  for (int i = 0; i < 1100; ++i) large += "\tvalue = " + std::string(1000, 'p') + "\n";
  testing::write_file((base / "large").string(), large + "[include]\n\tpath = " + fifo.string() + "\n");
  const fs::path folder = testing::make_repo(base / "repo");
  testing::write_file((folder / ".git/config").string(), testing::read_file((folder / ".git/config").string()) +
                                                             "[include]\n\tpath = " + (base / "large").string() + "\n");
  const platform::process::Bounds bounds{{}, std::chrono::minutes(1), nullptr};
  std::optional<std::string> first;
  {
    const platform::process::BoundsScope step(bounds.starting_now());
    first = refusal(command(folder));
    ASSERT_TRUE(first);
    EXPECT_THAT(*first, HasSubstr(std::string(kRefusal)));
    // The pipe is gone, but this command does not ask again.
    fs::remove(fifo);
    testing::write_file(fifo.string(), "");
    EXPECT_EQ(refusal(command(folder)), first);
    EXPECT_EQ(refusal(command(folder, RefReach::Head)), first);
  }
  const platform::process::BoundsScope next(bounds.starting_now());
  EXPECT_EQ(refusal(command(folder)), std::nullopt);
}

// A pipe, a socket or a device anywhere in the metadata folders Git uses (a linked work tree's own
// and the common one), or among the work tree's top-level files Git reads: the command is refused
// at once, naming the place (the limit is only a hang guard: a run that waited would end with
// another message). Among them the places a list of "where Git reads" had missed.
//
// A status reads no ref but HEAD, the pseudo refs, the branch and its upstream, and the names Git
// tries for them: beside thousands of loose tags (or pull-request refs) a pipe among them leaves
// the status alone, while every other command (a listing, a name given) is still refused, even
// after such a status; a pipe the status does open there (its upstream, however the configuration
// names it) fails it at once.
TEST(GitFolderConfiguration, APipeWhereGitReadsBeforeTheStatusFailsTheFolderAtOnce) {
  testing::ScratchDir scratch;
  const fs::path base = fs::canonical(scratch.path());
  const fs::path home = base / "home";
  fs::create_directories(home);
  testing::ScopedEnv environment;
  environment.set("HOME", home.string());
  environment.unset("XDG_CONFIG_HOME");
  const platform::process::BoundsScope guard({{}, std::chrono::minutes(1), nullptr});
  enum class Kind { Fifo, Socket, DeviceLink };
  struct Case {
    std::string name;
    fs::path folder;
    fs::path place;
    Kind kind = Kind::Fifo;
    bool status_opens = true;
    StatusHeaders headers = StatusHeaders::Branch;
  };
  std::vector<Case> cases;
  auto repo = [&](const std::string& name) { return testing::make_repo(base / name); };
  auto crowded = [&](const std::string& name, const std::string& folder) { return crowded_repo(base / name, folder); };
  auto with_upstream = [&](const fs::path& folder, const std::string& remote, const std::string& merge) {
    testing::git_in(folder, {"config", "branch.main.remote", remote});
    testing::git_in(folder, {"config", "branch.main.merge", merge});
    return folder;
  };
  const fs::path tag = crowded("tag", "tags");
  cases.push_back({"a tag among many", tag, tag / ".git/refs/tags/x", Kind::Fifo, false});
  const fs::path pull = crowded("pull", "pull");
  cases.push_back({"a pull-request ref among many", pull, pull / ".git/refs/pull/1/head", Kind::Fifo, false});
  const fs::path branch = crowded("branch", "tags");
  cases.push_back({"the branch beside many tags", branch, branch / ".git/refs/heads/main"});
  const fs::path tracking = with_upstream(crowded("tracking", "tags"), "origin", "refs/heads/main");
  testing::git_in(tracking, {"remote", "add", "origin", "/nowhere"});
  cases.push_back({"the upstream beside many tags", tracking, tracking / ".git/refs/remotes/origin/main"});
  // An upstream only the configuration names, among the tags, by each road Git takes to it: the
  // repository itself as the remote (by the full name or a short one), the remote's fetch mapping,
  // the user's own configuration, a configuration that includes another file.
  const fs::path local = with_upstream(crowded("local-upstream", "tags"), ".", "refs/tags/r7");
  cases.push_back({"a local upstream among many tags", local, local / ".git/refs/tags/r7"});
  const fs::path short_name = with_upstream(crowded("short-upstream", "tags"), ".", "r8");
  cases.push_back({"a local upstream by its short name", short_name, short_name / ".git/refs/tags/r8"});
  const fs::path mapped = with_upstream(crowded("mapped-upstream", "tags"), "origin", "refs/heads/main");
  testing::git_in(mapped, {"remote", "add", "origin", "/nowhere"});
  testing::git_in(mapped, {"config", "remote.origin.fetch", "+refs/heads/*:refs/tags/o/*"});
  cases.push_back({"the upstream the fetch mapping puts among many tags", mapped, mapped / ".git/refs/tags/o/main"});
  const fs::path users = crowded("users-upstream", "tags");
  testing::git_in(users, {"switch", "-q", "-c", "users-branch"});
  testing::write_file((home / ".gitconfig").string(), "[branch \"users-branch\"]\n\tremote = .\n\tmerge = refs/tags/r9\n");
  cases.push_back({"an upstream the user's configuration names", users, users / ".git/refs/tags/r9"});
  const fs::path included = crowded("included-upstream", "tags");
  testing::write_file((base / "upstream.gitconfig").string(), "[branch \"main\"]\n\tremote = .\n\tmerge = r10\n");
  testing::git_in(included, {"config", "include.path", (base / "upstream.gitconfig").string()});
  cases.push_back({"an upstream an included file names", included, included / ".git/refs/tags/r10"});
  const fs::path spaced = repo("spaced-pointer");
  fs::rename(spaced / ".git", base / "metadata ");
  testing::write_file((spaced / ".git").string(), "gitdir: " + (base / "metadata ").string() + "\n");
  cases.push_back({"HEAD of metadata a .git file names with a trailing space", spaced, base / "metadata " / "HEAD"});
  const fs::path head_tag = crowded("head-tag", "tags");
  cases.push_back({"a tag named HEAD", head_tag, head_tag / ".git/refs/tags/HEAD"});
  const fs::path pointed = crowded("pointed", "tags");
  testing::write_file((pointed / ".git/HEAD").string(), "ref: refs/tags/pointed\n");
  cases.push_back({"the tag HEAD names", pointed, pointed / ".git/refs/tags/pointed"});
  const fs::path detached = crowded("detached", "tags");
  testing::git_in(detached, {"checkout", "-q", "--detach"});
  std::ofstream(detached / ".git/logs/HEAD", std::ios::app)
      << std::string(40, '0') << ' ' << testing::git_in(detached, {"rev-parse", "HEAD"})
      << " A <a@example.com> 1 +0000\tcheckout: moving from main to reflogged\n";
  cases.push_back({"the tag a detached HEAD's reflog names", detached, detached / ".git/refs/tags/reflogged", Kind::Fifo,
                   true, StatusHeaders::None});
  auto object = [](const fs::path& folder, const std::string& revision) {
    const std::string id = testing::git_in(folder, {"rev-parse", revision});
    return folder / ".git/objects" / id.substr(0, 2) / id.substr(2);
  };
  for (const char* place : {"HEAD", "packed-refs", "refs/heads/main", "index", "objects/info/alternates",
                            "info/exclude", "shallow", "info/sparse-checkout", "rebase-merge/head-name",
                            "refs/remotes/origin/main", "hooks/pre-commit"}) {
    std::string name = place;
    std::replace(name.begin(), name.end(), '/', '-');
    const fs::path folder = repo(name);
    cases.push_back({place, folder, folder / ".git" / place});
  }
  for (const char* file : {".gitignore", ".gitattributes", ".gitmodules", ".mailmap"}) {
    const fs::path folder = repo(std::string("worktree") + file);
    cases.push_back({file, folder, folder / file});
  }
  const fs::path commit = repo("commit");
  cases.push_back({"the HEAD commit's loose object", commit, object(commit, "HEAD")});
  const fs::path tree = repo("tree");
  cases.push_back({"the root tree's loose object", tree, object(tree, "HEAD^{tree}")});
  const fs::path packed = repo("packed");
  testing::git_in(packed, {"repack", "-a", "-d", "-q"});
  for (const auto& entry : fs::directory_iterator(packed / ".git/objects/pack")) {
    if (entry.path().extension() == ".idx") cases.push_back({"a pack's index", packed, entry.path()});
  }
  const fs::path socket = repo("socket");
  cases.push_back({"a socket", socket, socket / ".git/refs/tags/listening", Kind::Socket});
  const fs::path device = repo("device");
  cases.push_back({"HEAD linked to a device", device, device / ".git/HEAD", Kind::DeviceLink});
  const fs::path linked_ref = repo("linked-ref");
  cases.push_back({"a branch linked to a device", linked_ref, linked_ref / ".git/refs/heads/main", Kind::DeviceLink});
  // A linked work tree of a repository of its own per case: its own metadata and the common one.
  auto linked = [&](const std::string& name, const std::function<fs::path(const fs::path&, const fs::path&)>& place) {
    const fs::path main = repo(name + "-main");
    const fs::path work_tree = base / name;
    testing::git_in(main, {"worktree", "add", "-q", "-b", "other", work_tree.string()});
    testing::git_in(main, {"pack-refs", "--all"});
    cases.push_back({name, work_tree, place(main, work_tree)});
  };
  linked("linked HEAD", [](const fs::path& main, const fs::path&) { return main / ".git/worktrees/linked HEAD/HEAD"; });
  linked("linked index", [](const fs::path& main, const fs::path&) { return main / ".git/worktrees/linked index/index"; });
  linked("linked packed-refs", [](const fs::path& main, const fs::path&) { return main / ".git/packed-refs"; });
  linked("linked loose object", [&](const fs::path& main, const fs::path&) { return object(main, "HEAD"); });
  linked("linked .gitignore", [](const fs::path&, const fs::path& work_tree) { return work_tree / ".gitignore"; });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.place.parent_path());
    std::error_code ignored;
    fs::remove(c.place, ignored);
    if (c.kind == Kind::DeviceLink) {
      fs::create_symlink("/dev/zero", c.place);
    } else if (c.kind == Kind::Socket) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(c.place.string().size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, c.place.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    } else {
      testing::replace_with_fifo(c.place);
    }
  }
  // Old enough that a look would keep the folders it listed whole as clean.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reason = c.place.string() + " is a pipe, a socket or a device, not Git metadata";
    auto health = status(c.folder, c.headers, 1 << 20, "Could not inspect local Git health");
    if (c.status_opens) {
      ASSERT_FALSE(health);
      EXPECT_EQ(health.error(), "Could not inspect local Git health: " + reason);
    } else {
      EXPECT_TRUE(health) << health.error();
      auto changes = has_changes(c.folder, "Could not inspect local changes");
      EXPECT_TRUE(changes) << changes.error();
    }
    EXPECT_EQ(refusal(command(c.folder)), reason);
    auto listing = output(c.folder, {"for-each-ref"}, "Could not list the refs");
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Could not list the refs: " + reason);
    fs::remove(c.place);
  }
}

// What the walk passes over: a link to a directory is not followed (Git reaches what is behind it
// as it reaches any folder outside: a stuck run there meets its time limit), and a `.git` file that
// names a folder that is no repository is not walked at all (Git refuses it first).
TEST(GitFolderConfiguration, TheLookWalksOnlyTheRepositoryGitWillUse) {
  testing::ScratchDir scratch;
  const fs::path base = fs::canonical(scratch.path());
  const fs::path elsewhere = base / "elsewhere";
  fs::create_directories(elsewhere);
  testing::replace_with_fifo(elsewhere / "fifo");
  const fs::path linked = testing::make_repo(base / "linked-folder");
  fs::create_directory_symlink(elsewhere, linked / ".git/refs/elsewhere");
  EXPECT_EQ(refusal(command(linked)), std::nullopt);

  const fs::path pointer = base / "pointer";
  fs::create_directories(pointer);
  testing::write_file((pointer / ".git").string(), "gitdir: " + elsewhere.string() + "\n");
  EXPECT_THAT(refusal(command(pointer)).value_or(""), ::testing::Not(HasSubstr("fifo")));
}

// The walk holds one open folder per level: a folder nested deeper than Git's own metadata ever
// goes is refused, not walked with ever more open files; Git's own depths are walked whole.
TEST(GitFolderConfiguration, AFolderNestedDeeperThanGitMetadataGoesIsRefused) {
  testing::ScratchDir scratch;
  const fs::path base = fs::canonical(scratch.path());
  const fs::path shallow = testing::make_repo(base / "shallow");
  fs::path place = shallow / ".git/refs/heads";
  for (int level = 0; level < 20; ++level) place /= "d";
  fs::create_directories(place);
  testing::replace_with_fifo(place / "topic");
  EXPECT_EQ(refusal(command(shallow)), (place / "topic").string() + " is a pipe, a socket or a device, not Git metadata");

  const fs::path deep = testing::make_repo(base / "deep");
  fs::path nested = deep / ".git/refs/heads";
  for (int level = 0; level < 80; ++level) nested /= "d";
  fs::create_directories(nested);
  EXPECT_THAT(refusal(command(deep)).value_or(""), ::testing::EndsWith(" is nested deeper than Git metadata goes"));
  EXPECT_FALSE(verify_publish_repository(deep, "Could not verify"));
}

// A large loose-object folder found clean is not listed again while it is unchanged; a pipe put in
// it afterwards changes it, and the next look sees the pipe.
TEST(GitFolderConfiguration, ALargeFolderFoundCleanIsLookedAtAgainOnceItChanges) {
  testing::ScratchDir scratch;
  const fs::path repo = testing::make_repo(fs::canonical(scratch.path()) / "repo");
  const fs::path objects = repo / ".git/objects/ab";
  fs::create_directories(objects);
  for (int i = 0; i < 300; ++i) testing::write_file((objects / ("object-" + std::to_string(i))).string(), "x");
  // Older than a second, so the look keeps it as clean (a folder changed within a second is not kept).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(refusal(command(repo)), std::nullopt);
  EXPECT_EQ(refusal(command(repo)), std::nullopt);
  testing::replace_with_fifo(objects / "object-7");
  EXPECT_EQ(refusal(command(repo)), (objects / "object-7").string() + " is a pipe, a socket or a device, not Git metadata");
}

}  // namespace
}  // namespace quillbox::git
