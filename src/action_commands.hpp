#pragma once
// The bodies of the project-action commands that change a folder: checking out a repository,
// initializing Git and moving a project to the Trash. Each runs as one task; its validation and its
// file-system work each run as one step of the blocking pool. The folder is claimed from after the
// validation until the activity entry is written, so no second action runs on it meanwhile. A
// failure to record the activity after the action succeeded is only logged.
#include <string>

#include "models.hpp"
#include "result.hpp"
#include "runtime.hpp"
#include "state.hpp"
#include "workspace.hpp"

namespace quillbox::commands {

/// Clones the repository into the default workspace root; answers the new folder's name.
[[nodiscard]] Result<std::string> checkout_repo(state::AppState& state, runtime::Runtime& runtime,
                                                const models::RepoRequest& request,
                                                const workspace::CheckoutOptions& options);

/// Makes the project folder a Git repository on main unless it already is one.
[[nodiscard]] Result<models::GitInitResult> initialize_git_repo(state::AppState& state, runtime::Runtime& runtime,
                                                                const models::LocalProjectRequest& request);

/// Moves the project folder to the user's Trash unless the project is protected.
[[nodiscard]] Result<void> trash_local_project(state::AppState& state, runtime::Runtime& runtime,
                                               const models::LocalProjectRequest& request);

}  // namespace quillbox::commands
