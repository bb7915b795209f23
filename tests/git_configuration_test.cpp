// What `git::command` does with a folder's own Git configuration when it cannot read it: the
// command refuses to run rather than run without knowing which programs the folder names.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git.hpp"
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

  // A configuration that is a pipe: the command is built at once, without waiting for a writer.
  const fs::path piped = testing::make_repo(base / "piped");
  fs::remove(piped / ".git/config");
  ASSERT_EQ(::mkfifo((piped / ".git/config").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  Command waiting = command(piped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(waiting.effective_env("GIT_CONFIG_COUNT"), "1");
  EXPECT_THAT(waiting.effective_env("GIT_CONFIG_KEY_0").value_or(""), HasSubstr(std::string(kRefusal)));
}

}  // namespace
}  // namespace quillbox::git
