#pragma once
// The bodies of the project-action commands that change a folder: checking out a repository,
// initializing Git and moving a project to the Trash. Each runs as one task; its validation and its
// file-system work each run as one step of the blocking pool. The folder is claimed from after the
// validation until the activity entry is written, so no second action runs on it meanwhile. A
// failure to record the activity after the action succeeded is only logged.
#include <functional>
#include <string>

#include "agent_tools.hpp"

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

/// Creates the project's TODO.md when missing and opens it in the chosen TODO editor, under the
/// folder's operation lease; records "open-todo" after success.
[[nodiscard]] Result<models::TodoOpenResult> open_project_todo(state::AppState& state, runtime::Runtime& runtime,
                                                               const models::ProjectTodoRequest& request);

/// Moves the project folder to the user's Trash unless the project is protected.
[[nodiscard]] Result<void> trash_local_project(state::AppState& state, runtime::Runtime& runtime,
                                               const models::LocalProjectRequest& request);

/// Makes a launch of `agent` ready for `session`: the developer-tool settings' checks, the agent
/// program and the configured terminal, found afresh at every call. Called once as the dry run
/// before anything changes and again on the blocking pool right before the terminal opens.
using PrepareAgentLaunch = std::function<Result<agent_tools::PreparedAgentLaunch>(
    std::string_view agent, const agent_tools::AgentSessionLaunch& session)>;

/// Starts a coding agent for a project in a terminal: a new managed session (registered in the
/// catalog before the terminal opens, undone when the launch fails), the resumption of a managed
/// one, or the agent's own picker. After a launch, a failure to record it becomes the answer's
/// warning. `new_id` makes the id of a new session.
[[nodiscard]] Result<agent_tools::AgentLaunchResult> launch_project_agent(
    state::AppState& state, runtime::Runtime& runtime, const agent_tools::LaunchProjectAgentRequest& request,
    const PrepareAgentLaunch& prepare, const std::function<Result<std::string>()>& new_id);

/// Undoes a registration after a failed launch; answers the launch's message, extended when the
/// session registry could not be restored.
[[nodiscard]] std::string rollback_failed_agent_session(state::AppState& state,
                                                        const catalog::AgentSessionRegistration& registration,
                                                        const std::string& error);

}  // namespace quillbox::commands
