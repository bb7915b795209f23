#pragma once
// The Git facts of a project folder: the `origin` remote, cleaned so that no credentials or local
// paths reach the page, and the working-tree state read from `git status --porcelain=v2`. Also
// the GitHub repository that a folder's `origin` points to. Every Git process goes through the
// capped run; nothing here keeps state, so any number of calls may run at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models.hpp"
#include "platform/fs.hpp"
#include "scanner.hpp"

namespace quillbox::scanner {

/// Host name of GitHub's web site.
inline constexpr std::string_view kGitHubHost = "github.com";

/// Owner and name of a GitHub repository, both lower-cased.
struct RepoCoordinate {
  std::string owner;
  std::string name;
  bool operator==(const RepoCoordinate&) const = default;
};

/// The ScanEntry of one candidate; Git failures end up in `remote` and `gitHealth`.
[[nodiscard]] models::ScanEntry inspect_candidate(const Candidate& candidate, const ScanOptions& options = {});

/// The two independent halves of `inspect_candidate`, each filling only its own fields of `entry`
/// (so two threads may run them on one entry at once): the remote and Git health of a Git
/// candidate, and everything else.
void inspect_git(const Candidate& candidate, const ScanOptions& options, models::ScanEntry& entry);
void inspect_folder(const Candidate& candidate, const ScanOptions& options, models::ScanEntry& entry);

/// The trimmed output of `git remote get-url origin`; none on any failure or when empty.
[[nodiscard]] std::optional<std::string> origin_remote_raw(const std::filesystem::path& folder,
                                                           std::string_view git_program = git::kProgram);

/// The remote as the page may show it: a URL without credentials, query and fragment; an
/// scp-like remote with any user name but "git" redacted; "[local filesystem remote]" or
/// "[unrecognized remote]".
[[nodiscard]] std::string clean_remote(std::string_view raw);

/// The GitHub repository `origin` points to, if any.
[[nodiscard]] std::optional<RepoCoordinate> github_origin(const std::filesystem::path& folder,
                                                          std::string_view git_program = git::kProgram);

/// Owner and name from the path of a GitHub address ("/Owner/Repo.git" gives owner, repo).
[[nodiscard]] std::optional<RepoCoordinate> coordinate_from_path(std::string_view path);

/// The GitHealth of `git status --porcelain=v2 --branch` output.
[[nodiscard]] models::GitHealth parse_porcelain_status(std::string_view output);

/// Runs the status and parses it; a failed run gives a GitHealth carrying only the error.
[[nodiscard]] models::GitHealth read_git_health(const std::filesystem::path& folder,
                                                std::string_view git_program = git::kProgram);

}  // namespace quillbox::scanner

// ---- initializing a project's repository ----
namespace quillbox::project_git {

/// The device and inode of a file this program created, with a duplicate of its descriptor kept
/// open so the inode cannot be freed and reused by another file while the identity is held.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::shared_ptr<platform::fs::Fd> descriptor;

  /// The identity of an open file, taken from the file itself.
  [[nodiscard]] static Result<FileIdentity> from_file(int fd);
  [[nodiscard]] bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

/// A folder's .git made by this program itself (an exclusive mkdir before `git init`), with HEAD
/// and config as `git init` wrote them. `initialized` is false while `git init` has not finished.
struct CreatedRepository {
  FileIdentity directory;
  bool initialized = false;
  std::string head;
  std::string config;
};

/// How the messages about a created repository name the operation that made it.
struct Operation {
  std::string_view name;    ///< "which this {name} did not write", "after the failed {name}"
  std::string_view during;  ///< "replaced during {during}"
  /// Whether the operation may have written objects, a reflog or a split index into the
  /// repository: then those are its own, and a repository holding them is kept.
  bool writes_objects = false;
};
inline constexpr Operation kInitialization{"Git initialization", "Git initialization", false};

/// Test seam: called with the name of a point between two steps; an error there fails the step.
/// Tests use it to have another writer change the folder mid-way. The program passes none.
using Failpoint = std::function<Result<void>(std::string_view point)>;

/// Makes the folder's .git exclusively ("Could not initialize the local Git repository: {reason}"
/// when anything has the name), so that what is initialized in it is provably this program's own.
[[nodiscard]] Result<CreatedRepository> create_git_directory(const std::filesystem::path& folder);

/// Records HEAD and config as `git init` wrote them into the created repository (right after it
/// ran; the removal also holds them to the form `git init` gives them).
[[nodiscard]] Result<void> record_initialized_files(CreatedRepository& created);

/// Whether the folder's .git is still the created repository (false when it is gone); a .git that
/// is something else now is an error.
[[nodiscard]] Result<bool> created_repository_present(const std::filesystem::path& folder,
                                                      const CreatedRepository& created, const Operation& operation);

/// Removes the created repository once a walk has found nothing in it but HEAD, config and the
/// empty folders `git init` wrote; what else the operation itself may write (objects, a HEAD
/// reflog naming no commit but `commit`, with `operation.writes_objects`) keeps it without a word,
/// and anything else keeps it with a message naming what was found. A repository that is gone
/// already is fine.
[[nodiscard]] Result<void> remove_created_repository(const std::filesystem::path& folder,
                                                     const CreatedRepository& created, std::string_view commit,
                                                     const Operation& operation);

/// Makes a folder without Git metadata a repository on branch main (nothing staged or committed)
/// and verifies it; a folder whose `.git` is a real directory is verified and left alone.
/// Answers whether this call created the repository.
[[nodiscard]] Result<bool> initialize(const std::filesystem::path& folder, const Failpoint& failpoint = {});

/// Git sees the folder as a worktree of its own whose metadata directory is the folder's `.git`,
/// and, with `expected_branch`, HEAD is on that branch.
[[nodiscard]] Result<void> verify_worktree(const std::filesystem::path& folder,
                                           std::optional<std::string_view> expected_branch);

}  // namespace quillbox::project_git
