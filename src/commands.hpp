#pragma once
// The bodies of the scan, workspace settings, link and protection commands. Each runs inside one
// task of the async runtime; its file-system work runs as one step on the blocking pool, and the
// short catalog changes run in the task itself through the state's writers.
#include "catalog.hpp"
#include "models.hpp"
#include "result.hpp"
#include "runtime.hpp"
#include "state.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::commands {

inline constexpr std::string_view kLogTarget = "quillbox_lib::commands";

/// Full scan: scans every root, applies the discoveries, restarts the watcher (a failure there is
/// only a warning) and answers the result with its discovery fields filled.
[[nodiscard]] Result<models::ScanResult> scan_builds(state::AppState& state, runtime::Runtime& runtime);

/// Delta scan of the named folders; applies their discoveries. The watcher is not touched.
[[nodiscard]] Result<models::ScanDelta> scan_local_delta(state::AppState& state, runtime::Runtime& runtime,
                                                         const models::ScanDeltaRequest& request);

/// The revision fingerprint of the roots now in effect.
[[nodiscard]] Result<std::string> workspace_revision(state::AppState& state, runtime::Runtime& runtime);

/// Saves new settings and restarts the watcher for their roots.
[[nodiscard]] Result<models::WorkspaceSettings> save_workspace_settings(state::AppState& state,
                                                                        runtime::Runtime& runtime,
                                                                        models::WorkspaceSettings settings);

[[nodiscard]] Result<catalog::ProjectCatalog> set_project_link(state::AppState& state, runtime::Runtime& runtime,
                                                               const models::ProjectLinkMutation& request);

[[nodiscard]] Result<catalog::ProjectCatalog> set_project_protection(state::AppState& state,
                                                                     runtime::Runtime& runtime,
                                                                     const models::ProjectProtectionMutation& request);

/// Removes an explicit link or unlink so automatic matching applies again. Runs on the caller's
/// thread, file save included.
[[nodiscard]] Result<catalog::ProjectCatalog> clear_project_link(state::AppState& state,
                                                                 const models::ProjectLinkMutation& request);

/// Resolves the root, then the folder inside it: the project path or the first message unchanged.
/// Blocking; runs inside a step of the blocking pool.
[[nodiscard]] Result<std::filesystem::path> resolve_local_project(const models::WorkspaceRoot& root,
                                                                  const std::string& folder);

/// The validation step of every command about a local project: `resolve_local_project` as one step
/// of the blocking pool named `step` ("project link validation").
[[nodiscard]] Result<std::filesystem::path> validate_local_project(runtime::Runtime& runtime, std::string_view step,
                                                                   const models::WorkspaceRoot& root,
                                                                   const std::string& folder);

}  // namespace quillbox::commands
