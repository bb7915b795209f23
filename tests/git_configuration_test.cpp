// What `git::command` does with a folder's own Git configuration when it cannot read it: the
// command refuses to run rather than run without knowing which programs the folder names, and a
// pipe where it looks fails it at once.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace quillbox::git {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::string_view kRefusal = "Could not read the folder's Git configuration";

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

// A pipe or a device wherever Git reads on its way to a work tree's status, in a linked work
// tree's metadata directories too: the command is refused at once, naming the place (the limit is
// only a hang guard: a run that waited would end with another message).
TEST(GitFolderConfiguration, APipeWhereGitReadsBeforeTheStatusFailsTheFolderAtOnce) {
  testing::ScratchDir scratch;
  const fs::path base = fs::canonical(scratch.path());
  const platform::process::BoundsScope guard({{}, std::chrono::minutes(1), nullptr});
  struct Case {
    std::string name;
    fs::path folder;
    fs::path place;  ///< made a FIFO, or a link to /dev/zero when it is HEAD of "device"
  };
  std::vector<Case> cases;
  for (const char* place : {"HEAD", "packed-refs", "refs/heads/main", "index", "objects/info/alternates",
                            "info/exclude", "shallow"}) {
    std::string name = place;
    std::replace(name.begin(), name.end(), '/', '-');
    const fs::path folder = testing::make_repo(base / name);
    cases.push_back({place, folder, folder / ".git" / place});
  }
  const fs::path device = testing::make_repo(base / "device");
  cases.push_back({"HEAD linked to a device", device, device / ".git/HEAD"});
  const fs::path main = testing::make_repo(base / "main");
  testing::git_in(main, {"worktree", "add", "-q", "-b", "other", (base / "linked").string()});
  testing::git_in(main, {"pack-refs", "--all"});
  cases.push_back({"linked HEAD", base / "linked", main / ".git/worktrees/linked/HEAD"});
  cases.push_back({"linked shared packed-refs", base / "linked", main / ".git/packed-refs"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder == device) {
      fs::remove(c.place);
      fs::create_symlink("/dev/zero", c.place);
    } else {
      fs::create_directories(c.place.parent_path());
      testing::replace_with_fifo(c.place);
    }
    const std::string reason = c.place.string() + " is a pipe, a socket or a device, not Git metadata";
    EXPECT_EQ(refusal(command(c.folder)), reason);
    auto status = checked_output_capped_internal(command(c.folder).arg("status"), 1024, std::chrono::minutes(1),
                                                 "Could not inspect local Git health");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Could not inspect local Git health: " + reason);
    fs::remove(c.place);
  }
}

}  // namespace
}  // namespace quillbox::git
