#pragma once
// Publishing a local project to GitHub: the one irreversible act of the program.
//
// Three promises hold on every path:
// - exactly the reviewed content is pushed: the fresh safety scan must repeat the reviewed snapshot
//   id, and the commit sent is the one whose tree is that snapshot;
// - nothing is ever forced: one commit goes to one branch through a temporary bare repository
//   that borrows the project's objects, so the project's references, tags, hooks, remotes and
//   configuration take no part, and the remote accepts only a creation or a fast-forward;
// - a failure undoes only what this publish made and can still prove is its own (the generated
//   .gitignore by its file identity, the initial branch by its commit, the index by its bytes, a
//   repository it created by the identity of its .git and a walk that finds nothing in it but
//   what its `git init` wrote); anything another program changed meanwhile is left alone and named
//   in the message. A repository that holds the publish's objects stays, its branch and index
//   undone.
//
// Local work runs on the blocking pool inside the folder claim the flow holds; network calls run in
// the command's own task, which is a task of the runtime's network pool.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "models.hpp"
#include "platform/fs.hpp"
#include "project_git.hpp"
#include "result.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace quillbox::publisher {

/// Test seam: called with the name of a point between two steps; an error there fails the step as
/// if Git had. Tests use it to change the project mid-way, then fail. The program passes none.
using Failpoint = std::function<Result<void>(std::string_view point)>;

/// The identity of a file the publish created (its generated .gitignore, its .git).
using FileIdentity = project_git::FileIdentity;

/// The Git index as it was at one moment: its path and its bytes (none when it did not exist).
struct IndexSnapshot {
  std::filesystem::path path;
  std::optional<std::string> bytes;

  [[nodiscard]] static Result<IndexSnapshot> capture(const std::filesystem::path& project);
  /// Whether the index still is exactly this snapshot. A symbolic link never matches.
  [[nodiscard]] Result<bool> matches_current() const;
};

/// The .git directory a preparation made itself.
using CreatedRepository = project_git::CreatedRepository;

/// Everything one preparation did, so that a rollback undoes exactly that.
struct LocalPreparation {
  std::string branch;
  std::string commit;
  std::vector<std::string> steps;
  std::optional<std::string> initial_ref;
  std::optional<IndexSnapshot> index_snapshot;
  std::optional<IndexSnapshot> staged_index_snapshot;
  std::optional<std::string> tree;
  std::optional<FileIdentity> gitignore_identity;
  bool initialized_repository = false;
  std::optional<CreatedRepository> created_repository;
  bool initial_ref_update_started = false;
  bool initial_commit_attached = false;

  /// Undoes what the preparation made, each undo only after the check that it is still its own; a
  /// repository it created goes whole while it holds nothing but what its `git init` wrote.
  [[nodiscard]] Result<void> rollback(const std::filesystem::path& project) const;
  [[nodiscard]] Result<void> restore_index(const std::filesystem::path& project) const;
  [[nodiscard]] Result<void> ensure_generated_gitignore_unchanged(const std::filesystem::path& project) const;
};

/// Checks the repository name, the description and the snapshot id (name and description trimmed
/// by the caller).
[[nodiscard]] Result<void> validate_request(const models::PublishRequest& request);

/// Turns the reviewed snapshot into one local commit on the current branch: the reviewed HEAD of a
/// repository with commits, or a new initial commit (after creating the repository and a default
/// .gitignore where missing). On failure it has already rolled back what it safely could.
[[nodiscard]] Result<LocalPreparation> prepare_local(const std::filesystem::path& project, std::string_view snapshot,
                                                     const Failpoint& failpoint = {});

/// The error, or "{error}. Cleanup also failed: {cleanup}".
[[nodiscard]] std::string with_rollback(std::string error, const Result<void>& cleanup);

/// Git in the project with hooks pointed at a fresh empty directory.
[[nodiscard]] Result<std::string> output_with_isolated_hooks(const std::filesystem::path& project,
                                                             const std::vector<std::string>& arguments,
                                                             std::string_view label);

/// How a push reaches GitHub. The program uses the defaults; tests pass an `ssh` stand-in.
struct PushOptions {
  std::string ssh_program = "/usr/bin/ssh";
  /// A push that makes no progress for this long is killed, so a dead connection cannot hold the
  /// folder claim; one that works is never cut.
  std::chrono::milliseconds time_limit = git::kTransferStallLimit;
};

/// Pushes exactly `commit` as refs/heads/{branch} to `url` (ssh only) from an isolated bare
/// repository; never forces, sends no tags, runs no hooks and changes nothing in the project.
[[nodiscard]] Result<void> push_exact_commit(const std::filesystem::path& project, std::string_view url,
                                             std::string_view branch, std::string_view commit,
                                             const PushOptions& options = {});

/// Adds `origin` with `url` and makes `branch` track it.
[[nodiscard]] Result<void> add_origin_and_track(const std::filesystem::path& project, std::string_view url,
                                                std::string_view branch);

/// Sets refs/remotes/origin/{branch} to the pushed `commit`, as a normal push would, so the user's
/// Git sees the branch up to date with its upstream.
[[nodiscard]] Result<void> record_pushed_branch(const std::filesystem::path& project, std::string_view branch,
                                                std::string_view commit);

/// The fixed hosts of the repository addresses and the push settings.
struct PublishOptions {
  std::string web_host = "github.com";
  std::string ssh_host = "github.com";
  PushOptions push;
  /// Test seam passed to the local preparation.
  Failpoint failpoint;
};

/// The options of the running application: its SSH program and host.
[[nodiscard]] PublishOptions options_for(const state::AppState& state);

/// The whole publish: checks, folder claim, GitHub account and target, fresh scan, preparation,
/// repository creation or reuse, push, verification and `origin`.
[[nodiscard]] Result<models::PublishResult> publish(state::AppState& state, runtime::Runtime& runtime,
                                                    models::PublishRequest request, const PublishOptions& options);

/// The command: `publish`, then the activity entry once the claim is released.
[[nodiscard]] Result<models::PublishResult> publish_repo(state::AppState& state, runtime::Runtime& runtime,
                                                         const models::PublishRequest& request,
                                                         const PublishOptions& options);

}  // namespace quillbox::publisher
