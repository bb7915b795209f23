#include "action_commands.hpp"

#include "commands.hpp"
#include "log.hpp"
#include "platform/trash.hpp"
#include "project_git.hpp"
#include "scanner.hpp"
#include "text.hpp"

namespace quillbox::commands {
namespace {

std::string local_target(const models::LocalProjectRequest& request) { return request.rootId + ":" + request.folder; }

// Records the action's entry; the action already happened, so a failure is only a warning.
void record_or_warn(state::AppState& state, std::string_view action, const std::string& target,
                    std::string message, std::string_view warning_prefix) {
  if (auto recorded = state.record_activity(action, target, "success", std::move(message)); !recorded) {
    log::warn(kLogTarget, std::string(warning_prefix) + recorded.error());
  }
}

}  // namespace

Result<std::string> checkout_repo(state::AppState& state, runtime::Runtime& runtime,
                                  const models::RepoRequest& request, const workspace::CheckoutOptions& options) {
  if (auto valid = workspace::validate_repo_coordinate(request.owner, request.name); !valid) return fail(valid.error());
  const models::WorkspaceRoot root = QB_TRY(state.default_workspace_root());
  const std::string target = request.owner + "/" + request.name;
  struct Checked {
    std::filesystem::path root;
    std::filesystem::path destination;
  };
  const Checked checked = QB_TRY(runtime.run_blocking(
      "checkout validation", [root, request, git = options.git_program]() -> Result<Checked> {
        auto resolved = QB_TRY(scanner::resolve_workspace_root(root));
        auto destination = QB_TRY(workspace::checkout_destination(resolved, request, git));
        return Checked{std::move(resolved), std::move(destination)};
      }));
  auto lease = QB_TRY(state.acquire_operation(checked.destination));
  auto name = QB_TRY(runtime.run_blocking("checkout", [checked, request, options]() {
    return workspace::checkout_repo(checked.root, checked.destination, request, options);
  }));
  record_or_warn(state, "checkout", target, "Checked out into the configured workspace",
                 "The repository was checked out, but its activity could not be recorded: ");
  return name;
}

Result<models::GitInitResult> initialize_git_repo(state::AppState& state, runtime::Runtime& runtime,
                                                  const models::LocalProjectRequest& request) {
  const models::WorkspaceRoot root = QB_TRY(state.workspace_root(request.rootId));
  const auto folder = QB_TRY(validate_local_project(runtime, "Git initialization validation", root, request.folder));
  auto lease = QB_TRY(state.acquire_operation(folder));
  const bool initialized =
      QB_TRY(runtime.run_blocking("Git initialization", [folder] { return project_git::initialize(folder); }));
  if (initialized) {
    record_or_warn(state, "git-init", local_target(request),
                   "Initialized a local Git repository on branch main without committing or pushing",
                   "The Git repository was initialized, but its activity could not be recorded: ");
  }
  return models::GitInitResult{initialized};
}

Result<void> trash_local_project(state::AppState& state, runtime::Runtime& runtime,
                                 const models::LocalProjectRequest& request) {
  if (auto protection = QB_TRY(state.local_protection(request))) {
    const std::string_view reason = protection->reason ? text::trim_white_space(*protection->reason) : "";
    if (!reason.empty()) return fail("This local project is protected: " + std::string(reason));
    return fail("This local project is protected from destructive actions");
  }
  const models::WorkspaceRoot root = QB_TRY(state.workspace_root(request.rootId));
  const auto folder = QB_TRY(validate_local_project(runtime, "local project validation", root, request.folder));
  auto lease = QB_TRY(state.acquire_operation(folder));
  auto moved = QB_TRY(runtime.run_blocking("local project Trash", [folder]() -> Result<bool> {
    if (auto trashed = platform::trash::move_to_trash(folder); !trashed) {
      return fail("Could not move " + folder.string() + " to the system Trash: " + trashed.error());
    }
    return true;
  }));
  (void)moved;
  record_or_warn(state, "trash-local", local_target(request),
                 "Moved to the system Trash; restore it with the operating system Trash UI",
                 "The project was moved to Trash, but its activity could not be recorded: ");
  return {};
}

}  // namespace quillbox::commands
