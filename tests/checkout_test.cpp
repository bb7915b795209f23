/*
 * Runs real git clones against local bare repositories and checks the resulting folder name, the
 * refusals, and what is left in the workspace root after a success, a failed clone, a lost race
 * and a timeout. Each test builds a CheckoutWorld, whose options() make checkout_repo use a shell
 * script in place of ssh. The script logs its arguments, runs any extra commands the test asked
 * for, and then hands the connection to git-upload-pack. Some tests get the target path from
 * checkout_destination first, others pass their own path straight to checkout_repo.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/files.hpp"
#include "support/git_fixtures.hpp"
#include "workspace.hpp"

namespace quillbox::workspace {
namespace {

namespace fs = std::filesystem;
using models::RepoRequest;
using testing::ScratchDir;

// A checkout world: a workspace root, bare repositories served by an `ssh` stand-in that hands
// git-upload-pack the bare repository named by the path Git asks for.
struct CheckoutWorld {
  ScratchDir dir;
  fs::path root;
  fs::path bares;
  fs::path ssh;
  fs::path ssh_log;
  // before_serving is shell text pasted into the script after the logging and before
  // git-upload-pack, so it runs while the clone is under way but before any repository data
  // arrives.
  CheckoutWorld(const std::string& before_serving = "") {
    root = fs::path(dir / "root");
    bares = fs::path(dir / "bares");
    fs::create_directories(root);
    fs::create_directories(bares / "octo");
    // canonical needs an existing path, so it follows create_directories. The tests compare paths
    // and messages built from root, and resolving links here leaves them a single spelling.
    root = fs::canonical(root);
    const fs::path work = testing::make_repo(dir / "work");
    testing::git_in(dir.path(), {"clone", "-q", "--bare", work.string(), (bares / "octo/demo.git").string()});
    ssh = dir / "ssh";
    ssh_log = dir / "ssh.log";
    // The loop leaves the final argument in last, for example git-upload-pack '/octo/demo.git'.
    // The sed call strips the command and the quotes, and the rest is appended to bares, giving
    // bares/octo/demo.git. The log is opened with >, so it holds one call's arguments, one per
    // line.
    testing::write_file(ssh.string(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + ssh_log.string() + "'\n" + before_serving +
                                          "\nfor last; do :; done\n"
                                          "repo=$(printf '%s' \"$last\" | sed \"s/^git-upload-pack '\\(.*\\)'$/\\1/\")\n"
                                          "exec git-upload-pack '" + bares.string() + "'\"$repo\"\n");
    fs::permissions(ssh, fs::perms::owner_all);
  }
  CheckoutOptions options() const {
    CheckoutOptions o;
    o.ssh_program = ssh.string();
    return o;
  }
  std::vector<std::string> root_entries() const { return testing::list_dir(root.string()); }
};

TEST(Checkout, ClonesIntoTheRootUnderTheRepositoryName) {
  CheckoutWorld world;
  const RepoRequest request{"octo", "demo"};
  auto destination = checkout_destination(world.root, request);
  ASSERT_TRUE(destination) << destination.error();
  EXPECT_EQ(*destination, world.root / "demo");
  auto name = checkout_repo(world.root, *destination, request, world.options());
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "demo");
  // Comparing the whole listing also catches any extra entry left beside the clone.
  EXPECT_EQ(world.root_entries(), std::vector<std::string>{"demo"});
  EXPECT_EQ(testing::read_file((world.root / "demo/file.txt").string()), "file.txt\n");
  EXPECT_EQ(testing::git_in(world.root / "demo", {"remote", "get-url", "origin"}), "ssh://git@github.com/octo/demo.git");
  const std::string ssh_args = testing::read_file(world.ssh_log.string());
  // The log has one argument per line, so the newline in the search text proves that the argument
  // ends there. BatchMode stops ssh from waiting for a password or passphrase.
  EXPECT_NE(ssh_args.find("BatchMode=yes\n"), std::string::npos) << ssh_args;
  EXPECT_NE(ssh_args.find("git@github.com\n"), std::string::npos) << ssh_args;

  // Now the name is taken.
  auto again = checkout_destination(world.root, {"octo", "DEMO"});
  ASSERT_FALSE(again);
  // The message repeats the requested spelling, DEMO, although the folder on disk is demo.
  EXPECT_EQ(again.error(), "A local project named DEMO already exists");
}

TEST(Checkout, DestinationChecks) {
  CheckoutWorld world;
  // Any kind of entry whose name matches ignoring ASCII case takes the name.
  testing::write_file((world.root / "Demo").string(), "a file");
  auto file = checkout_destination(world.root, {"octo", "demo"});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "A local project named demo already exists");
  fs::remove(world.root / "Demo");
  // The link's target does not exist, so a check that follows links would find nothing here. The
  // link itself has to count as the taken name.
  fs::create_symlink("/nowhere", world.root / "DEMO");
  EXPECT_FALSE(checkout_destination(world.root, {"octo", "demo"}));
  fs::remove(world.root / "DEMO");

  // A project folder of another name whose origin is the repository, in any case.
  const fs::path other = testing::make_repo(world.root / "other");
  testing::git_in(other, {"remote", "add", "origin", "git@github.com:Octo/Demo.git"});
  auto taken = checkout_destination(world.root, {"octo", "demo"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "octo/demo is already available locally as other");

  // A symbolic link to such a folder is not examined; a temporary checkout folder passes.
  fs::rename(other, world.dir / "outside");
  fs::create_directory_symlink(world.dir / "outside", world.root / "linked");
  fs::create_directory(world.root / ".quillbox-checkout-abc123");
  EXPECT_TRUE(checkout_destination(world.root, {"octo", "demo"}));

  // Joined to the root, a repository named .. would point at the root's parent, so the coordinate
  // is refused before it becomes a path.
  auto invalid = checkout_destination(world.root, {"octo", ".."});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid GitHub repository coordinate");
  auto unreadable = checkout_destination(world.root / "missing", {"octo", "demo"});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Could not read " + (world.root / "missing").string() + ": "));
}

TEST(Checkout, AFailedCloneLeavesNothingBehind) {
  CheckoutWorld world;
  // The script itself works here, but bares/octo/absent.git does not exist, so git-upload-pack
  // fails after the connection has started.
  auto missing = checkout_repo(world.root, world.root / "absent", {"octo", "absent"}, world.options());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not check out the repository: ")) << missing.error();
  EXPECT_TRUE(world.root_entries().empty());
}

TEST(Checkout, AFolderThatAppearsDuringTheCloneIsNotReplaced) {
  CheckoutWorld world;
  const fs::path destination = world.root / "demo";
  // Only the script and bare repository of this second world are used. Its extra commands create
  // demo in the first world's root after checkout_repo has started, which a check made beforehand
  // could not notice.
  CheckoutWorld racing("mkdir '" + world.root.string() + "/demo' && echo mine > '" + world.root.string() + "/demo/keep'");
  // Reuse the first world's root through the racing stand-in.
  CheckoutOptions options = racing.options();
  auto result = checkout_repo(world.root, destination, {"octo", "demo"}, options);
  ASSERT_FALSE(result);
  // The reason has to be EEXIST. A plain rename onto this non-empty folder could report a
  // different error, or replace the folder had it been empty.
  EXPECT_EQ(result.error(), "Could not install the checked-out repository at " + destination.string() + ": " +
                                std::strerror(EEXIST))
      << result.error();
  EXPECT_EQ(testing::read_file((destination / "keep").string()), "mine\n");
  EXPECT_EQ(world.root_entries(), std::vector<std::string>{"demo"});
}

TEST(Checkout, AHungConnectionIsCutOffByTheTimeLimit) {
  CheckoutWorld world("sleep 30");
  CheckoutOptions options = world.options();
  // The script sleeps for 30 seconds before serving, so a limit of 300 ms expires long before git
  // receives anything.
  options.time_limit = std::chrono::milliseconds(300);
  auto result = checkout_repo(world.root, world.root / "demo", {"octo", "demo"}, options);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not check out the repository: ")) << result.error();
  EXPECT_TRUE(world.root_entries().empty());
}

}  // namespace
}  // namespace quillbox::workspace
