#pragma once
// Real Git repositories for tests: every command runs /usr/bin/git with neither the system nor the
// user's configuration, a fixed identity and `main` as the initial branch.
#include <initializer_list>
#include <string>

namespace quillbox::testing {

/// Runs git in `dir` with `args`; fails the current test when git does not exit with status 0.
void git(const std::string& dir, std::initializer_list<std::string> args);

/// `git init` on branch main in `dir` (created when missing).
void git_init(const std::string& dir);

/// Writes `file` with `content` in the repository and commits everything with `message`.
void git_commit_file(const std::string& dir, const std::string& file, const std::string& content,
                     const std::string& message);

}  // namespace quillbox::testing
