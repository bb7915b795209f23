/*
 * Runs Git by building one shell line per call and passing it to `std::system`; the other helpers
 * prepare files and go through `git`.
 */
#include "support/git_repo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/files.hpp"

namespace quillbox::testing {
namespace {

// Inside single quotes the shell takes all but the quote itself literally, so a quote closes the
// string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

}  // namespace

void git(const std::string& dir, std::initializer_list<std::string> args) {
  std::string command = "cd " + quote(dir) +
                        " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null /usr/bin/git -c user.name=Test"
                        " -c user.email=test@example.com -c init.defaultBranch=main -c commit.gpgsign=false";
  for (const auto& arg : args) command += " " + quote(arg);
  command += " >/dev/null 2>&1";
  // Git's own output is discarded, so the failure message shows the command to rerun by hand.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void git_init(const std::string& dir) {
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
}

void git_commit_file(const std::string& dir, const std::string& file, const std::string& content,
                     const std::string& message) {
  write_file(dir + "/" + file, content);
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", message});
}

}  // namespace quillbox::testing
