#pragma once
// Repositories and stand-in Git programs for tests that run the real /usr/bin/git.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"

namespace quillbox::testing {

/// An executable shell script `fake-git` in `dir` with `body` after "#!/bin/sh".
std::filesystem::path fake_git(const std::filesystem::path& dir, std::string_view body);

/// `git::command` for `folder` (a bare repository named with `--git-dir`) with `args` appended.
git::Command git_command(const std::filesystem::path& folder, std::initializer_list<std::string_view> args);

/// Runs `git_command` through the runner; fails the current test when Git fails. Answers the
/// trimmed standard output.
std::string git_in(const std::filesystem::path& folder, std::initializer_list<std::string_view> args);

/// An empty repository on branch main in `folder` (created), without commits.
void init_repo(const std::filesystem::path& folder);

/// A repository on branch main in `folder` (created) with one commit of `file.txt`.
std::filesystem::path make_repo(const std::filesystem::path& folder);

/// A repository like `make_repo` on which every Git run waits for ever, somewhere no look at the
/// folder before the run can see: the user's configuration in `home` (the HOME of the Git runs)
/// includes, for this repository only, a FIFO that no one writes to, as a file on a hung drive.
std::filesystem::path make_stuck_repo(const std::filesystem::path& folder, const std::filesystem::path& home);

/// Replaces the file `path` by a FIFO that no one writes to, as an archive can carry one.
void replace_with_fifo(const std::filesystem::path& path);

/// The ids of the running `git` processes whose working directory is `folder`.
std::vector<int> git_processes_in(const std::filesystem::path& folder);

/// A new repository in `repo` whose main branch is one commit of what `files` puts there (lines of
/// `git fast-import`'s file commands): many files without writing them to disk.
void import_commit(const std::filesystem::path& repo,
                   const std::function<void(const std::function<void(const std::string&)>&)>& files);

/// An object id in hexadecimal as the bytes Git stores in trees, indexes and graphs.
std::string id_bytes(std::string_view hex);

/// Writes `name` (with `content`, or its own name and a line feed) and commits it; answers nothing.
void commit_file(const std::filesystem::path& repo, std::string_view name,
                 std::optional<std::string> content = std::nullopt, std::string_view message = "change");

/// Sets environment variables for one test and restores them when it ends.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void save(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quillbox::testing
