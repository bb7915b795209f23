/*
 * Runs the project commands against the shared state. Both scans take a generation first, then
 * snapshot the workspace roots, walk the disk through `runtime.run_blocking`, and hand their
 * discoveries back together with that generation. Catalog edits check names first, then the local
 * folder where one matters, and change the catalog only inside the callback given to
 * `update_catalog`. The first failing step ends a command with its error, except that a full scan
 * merely logs a failed watcher restart.
 */
#include "commands.hpp"

#include "log.hpp"
#include "scanner.hpp"
#include "workspace.hpp"

#include <unordered_set>

namespace quillbox::commands {
namespace {

/// Owner checks of requests that name no repository use this name.
constexpr std::string_view kPlaceholderRepository = "placeholder";

// The fixed second argument leaves the owner as the only part that can be refused, as long as the
// placeholder itself stays an acceptable repository name.
Result<void> validate_owner(std::string_view owner) {
  return workspace::validate_repo_coordinate(owner, kPlaceholderRepository);
}

// Roots sharing an id collapse into one entry, and no roots give an empty set.
std::unordered_set<std::string> root_ids(const std::vector<models::WorkspaceRoot>& roots) {
  std::unordered_set<std::string> ids;
  for (const auto& root : roots) ids.insert(root.id);
  return ids;
}

}  // namespace

Result<models::ScanResult> scan_builds(state::AppState& state, runtime::Runtime& runtime) {
  // Taken before the roots are read and the disk is walked. Taken later, it would label findings
  // with a generation begun after they were gathered.
  const std::uint64_t generation = QB_TRY(state.begin_project_scan());
  auto roots = QB_TRY(state.workspace_settings()).roots;
  // The step owns its roots and a copy of the scan options, so it does not reach into `state`
  // while scanning. `roots` is moved away here, which is why the ids below come from
  // `result.roots`.
  auto result = QB_TRY(runtime.run_blocking("local scanner", [roots = std::move(roots), options = state.scan_options()] {
    return scanner::scan_workspace(roots, options);
  }));

  // A root with an error may have been listed only in part, so it stays in `all` but is kept out
  // of `completed`. With roots a, b and c and two errors for b, `errored` is {b} and `completed`
  // is {a, c}.
  std::unordered_set<std::string> errored;
  for (const auto& error : result.rootErrors) errored.insert(error.rootId);
  std::unordered_set<std::string> all = root_ids(result.roots);
  std::unordered_set<std::string> completed;
  for (const auto& id : all) {
    if (!errored.contains(id)) completed.insert(id);
  }
  if (auto applied = state.reconcile_project_discoveries(generation, result.entries, {}, all, &completed); !applied) {
    return fail(std::move(applied).error());
  }

  // Comes after the discoveries are applied: failing the command now would hide a scan that has
  // already changed the state.
  if (auto restarted = state.configure_workspace_watcher(); !restarted) {
    log::warn(kLogTarget, "Could not refresh native workspace watching after a scan: " + restarted.error());
  }
  return result;
}

Result<models::ScanDelta> scan_local_delta(state::AppState& state, runtime::Runtime& runtime,
                                           const models::ScanDeltaRequest& request) {
  const std::uint64_t generation = QB_TRY(state.begin_project_scan());
  auto roots = QB_TRY(state.workspace_settings()).roots;
  // A delta never lists a root completely, so no root counts as completed.
  std::unordered_set<std::string> all = root_ids(roots);
  // `all` has to be filled before this call, because `roots` is moved into the step. The changes
  // are copied, so the step does not depend on the caller's request.
  auto delta = QB_TRY(runtime.run_blocking(
      "incremental scanner", [roots = std::move(roots), changes = request.changes, options = state.scan_options()] {
        return scanner::scan_delta(roots, changes, options);
      }));
  if (auto applied = state.reconcile_project_discoveries(generation, delta.upserts, delta.removed, all, nullptr);
      !applied) {
    return fail(std::move(applied).error());
  }
  return delta;
}

Result<std::string> workspace_revision(state::AppState& state, runtime::Runtime& runtime) {
  // Works on a snapshot of the roots and takes no generation, since nothing is applied to the
  // state.
  auto roots = QB_TRY(state.workspace_settings()).roots;
  return runtime.run_blocking("workspace monitor",
                              [roots = std::move(roots)] { return scanner::workspace_revision(roots); });
}

Result<models::WorkspaceSettings> save_workspace_settings(state::AppState& state, runtime::Runtime& runtime,
                                                          models::WorkspaceSettings settings) {
  // `mutable` lets the step move its captured settings into the save. `state` is captured by
  // reference and must outlive the step.
  return runtime.run_blocking("workspace settings",
                              [&state, settings = std::move(settings)]() mutable -> Result<models::WorkspaceSettings> {
                                auto saved = QB_TRY(state.save_workspace_settings(std::move(settings)));
                                // The settings stay saved and in effect even when watching cannot restart.
                                if (auto watching = state.configure_workspace_watcher(); !watching) {
                                  return fail(std::move(watching).error());
                                }
                                return saved;
                              });
}

Result<std::filesystem::path> resolve_local_project(const models::WorkspaceRoot& root, const std::string& folder) {
  // The folder is resolved against the path this yields, so an unusable root is reported before
  // the folder is looked at.
  auto root_path = QB_TRY(scanner::resolve_workspace_root(root));
  return scanner::resolve_folder(root_path, folder);
}

Result<std::filesystem::path> validate_local_project(runtime::Runtime& runtime, std::string_view step,
                                                     const models::WorkspaceRoot& root, const std::string& folder) {
  return runtime.run_blocking(step, [root, folder] { return resolve_local_project(root, folder); });
}

Result<catalog::ProjectCatalog> set_project_link(state::AppState& state, runtime::Runtime& runtime,
                                                 const models::ProjectLinkMutation& request) {
  // Without a repository the owner is still checked, with the placeholder filling the second
  // argument; `set_link` later receives the empty optional unchanged.
  if (auto valid = workspace::validate_repo_coordinate(
          request.owner, request.repository ? std::string_view(*request.repository) : kPlaceholderRepository);
      !valid) {
    return fail(std::move(valid).error());
  }
  auto root = QB_TRY(state.workspace_root(request.local.rootId));
  // Only success counts here: the resolved path is dropped, and the catalog is given
  // `request.local` as it came.
  QB_TRY(validate_local_project(runtime, "project link validation", root, request.local.folder));
  return state.update_catalog([&](catalog::ProjectCatalog& c) {
    return catalog::set_link(c, request.owner, request.local, request.repository, state.inputs().catalog_io.clock);
  });
}

Result<catalog::ProjectCatalog> set_project_protection(state::AppState& state, runtime::Runtime& runtime,
                                                       const models::ProjectProtectionMutation& request) {
  // One target is enough, and both may come in the same request.
  if (!request.local && !request.github) return fail("Choose a local project or GitHub repository to protect");
  if (request.github) {
    if (auto valid = workspace::validate_repo_coordinate(request.github->owner, request.github->name); !valid) {
      return fail(std::move(valid).error());
    }
  }
  // Unprotecting needs no folder: a project whose folder is gone can still be unprotected.
  if (request.local && request.isProtected) {
    auto root = QB_TRY(state.workspace_root(request.local->rootId));
    QB_TRY(validate_local_project(runtime, "project protection validation", root, request.local->folder));
  }
  return state.update_catalog([&](catalog::ProjectCatalog& c) {
    return catalog::set_protection(c, request.local, request.github, request.isProtected, request.reason,
                                   state.inputs().catalog_io.clock);
  });
}

// No folder is resolved, so a link whose folder is gone can still be cleared. `request.repository`
// plays no part.
Result<catalog::ProjectCatalog> clear_project_link(state::AppState& state, const models::ProjectLinkMutation& request) {
  if (auto valid = validate_owner(request.owner); !valid) return fail(std::move(valid).error());
  return state.update_catalog([&](catalog::ProjectCatalog& c) -> Result<void> {
    catalog::clear_link(c, request.owner, request.local);
    return {};
  });
}

}  // namespace quillbox::commands
