#include "action_commands.hpp"

#include "catalog.hpp"
#include "commands.hpp"
#include "log.hpp"
#include "platform/trash.hpp"
#include "project_git.hpp"
#include "scanner.hpp"
#include "text.hpp"

namespace quillbox::commands {
namespace {

// Records the action's entry; the action already happened, so a failure is only a warning.
void record_or_warn(state::AppState& state, std::string_view action, const std::string& target,
                    std::string message, std::string_view warning_prefix) {
  if (auto recorded = state.record_activity(action, target, "success", std::move(message)); !recorded) {
    log::warn(kLogTarget, std::string(warning_prefix) + recorded.error());
  }
}

}  // namespace

// Validates the coordinate before anything else uses it, then works in two blocking tasks: one
// settles the paths, the other checks out. The lease sits between them because it needs the
// destination that the first task finds.
Result<std::string> checkout_repo(state::AppState& state, runtime::Runtime& runtime,
                                  const models::RepoRequest& request, const workspace::CheckoutOptions& options) {
  if (auto valid = workspace::validate_repo_coordinate(request.owner, request.name); !valid) return fail(valid.error());
  const models::WorkspaceRoot root = QB_TRY(state.default_workspace_root());
  // An owner "a" and a name "b" give the target "a/b".
  const std::string target = request.owner + "/" + request.name;
  struct Checked {
    std::filesystem::path root;
    std::filesystem::path destination;
  };
  // The task captures copies of the root, request and Git program, and returns both resolved paths
  // so that the checkout works on the same ones the validation accepted.
  const Checked checked = QB_TRY(runtime.run_blocking(
      "checkout validation", [root, request, git = options.git_program]() -> Result<Checked> {
        auto resolved = QB_TRY(scanner::resolve_workspace_root(root));
        auto destination = QB_TRY(workspace::checkout_destination(resolved, request, git));
        return Checked{std::move(resolved), std::move(destination)};
      }));
  // Held in a local until the function returns, so it covers the checkout and the recording of its
  // activity.
  auto lease = QB_TRY(state.acquire_operation(checked.destination));
  auto name = QB_TRY(runtime.run_blocking("checkout", [checked, request, options]() {
    return workspace::checkout_repo(checked.root, checked.destination, request, options);
  }));
  record_or_warn(state, "checkout", target, "Checked out into the configured workspace",
                 "The repository was checked out, but its activity could not be recorded: ");
  return name;
}

// Returns whether a repository was initialized; false is a successful answer, not an error.
Result<models::GitInitResult> initialize_git_repo(state::AppState& state, runtime::Runtime& runtime,
                                                  const models::LocalProjectRequest& request) {
  const models::WorkspaceRoot root = QB_TRY(state.workspace_root(request.rootId));
  const auto folder = QB_TRY(validate_local_project(runtime, "Git initialization validation", root, request.folder));
  auto lease = QB_TRY(state.acquire_operation(folder));
  const bool initialized =
      QB_TRY(runtime.run_blocking("Git initialization", [folder] { return project_git::initialize(folder); }));
  // Activity is recorded only when something was initialized, so a false answer leaves no entry.
  if (initialized) {
    record_or_warn(state, "git-init", catalog::local_target(request),
                   "Initialized a local Git repository on branch main without committing or pushing",
                   "The Git repository was initialized, but its activity could not be recorded: ");
  }
  return models::GitInitResult{initialized};
}

Result<models::TodoOpenResult> open_project_todo(state::AppState& state, runtime::Runtime& runtime,
                                                const models::ProjectTodoRequest& request) {
  const models::WorkspaceRoot root = QB_TRY(state.workspace_root(request.local.rootId));
  const auto folder =
      QB_TRY(validate_local_project(runtime, "TODO project validation", root, request.local.folder));
  auto lease = QB_TRY(state.acquire_operation(folder));
  auto opened = QB_TRY(runtime.run_blocking(
      "TODO file", [folder, editor = request.editor, host = state.host()]() {
        return workspace::open_project_todo(folder.string(), editor, host);
      }));
  record_or_warn(state, "open-todo", catalog::local_target(request.local),
                 (opened.created ? "Created TODO.md and opened it in " : "Opened TODO.md in ") + opened.editorLabel,
                 "TODO.md opened, but its activity could not be recorded: ");
  return opened;
}

// Protection is looked up before the root and folder are resolved, so a protected project is
// refused without touching the disk for validation. An error in that lookup also stops the action,
// rather than counting as unprotected.
Result<void> trash_local_project(state::AppState& state, runtime::Runtime& runtime,
                                 const models::LocalProjectRequest& request) {
  if (auto protection = QB_TRY(state.local_protection(request))) {
    // A reason that is absent or only white space gives the general message; otherwise the trimmed
    // reason is shown, so "  keep  " ends the message as "keep".
    const std::string_view reason = protection->reason ? text::trim_white_space(*protection->reason) : "";
    if (!reason.empty()) return fail("This local project is protected: " + std::string(reason));
    return fail("This local project is protected from destructive actions");
  }
  const models::WorkspaceRoot root = QB_TRY(state.workspace_root(request.rootId));
  const auto folder = QB_TRY(validate_local_project(runtime, "local project validation", root, request.folder));
  auto lease = QB_TRY(state.acquire_operation(folder));
  // The bool carries no information, since success always yields true; failure travels as the
  // error, with the folder's path added.
  auto moved = QB_TRY(runtime.run_blocking("local project Trash", [folder]() -> Result<bool> {
    if (auto trashed = platform::trash::move_to_trash(folder); !trashed) {
      return fail("Could not move " + folder.string() + " to the system Trash: " + trashed.error());
    }
    return true;
  }));
  (void)moved;
  record_or_warn(state, "trash-local", catalog::local_target(request),
                 "Moved to the system Trash; restore it with the operating system Trash UI",
                 "The project was moved to Trash, but its activity could not be recorded: ");
  return {};
}

// Undoes a registration after a failed launch and returns the text to report. The launch error
// comes back unchanged when the undo succeeds; otherwise the undo's own error is joined to it, so
// neither is lost.
std::string rollback_failed_agent_session(state::AppState& state, const catalog::AgentSessionRegistration& registration,
                                         const std::string& error) {
  auto undone = state.update_catalog([&registration](catalog::ProjectCatalog& c) {
    return catalog::rollback_agent_session_registration(c, registration);
  });
  if (undone) return error;
  return agent_tools::with_restore_failure(error, undone.error());
}

// The order matters: everything that can be refused early is tried before the catalog changes,
// then a new session is registered, the agent launched, and the session touched. After the launch
// succeeds, no path returns an error, because the agent is already open.
Result<agent_tools::AgentLaunchResult> launch_project_agent(state::AppState& state, runtime::Runtime& runtime,
                                                            const agent_tools::LaunchProjectAgentRequest& request,
                                                            const PrepareAgentLaunch& prepare,
                                                            const std::function<Result<std::string>()>& new_id) {
  using Kind = agent_tools::AgentSessionLaunch::Kind;
  const models::WorkspaceRoot root = QB_TRY(state.workspace_root(request.local.rootId));
  const auto folder = QB_TRY(validate_local_project(runtime, "coding agent path", root, request.local.folder));

  // Only a resume looks at the stored sessions.
  const catalog::ProjectCatalog sessions =
      request.action == "resume" ? QB_TRY(state.project_catalog()) : catalog::ProjectCatalog{};
  // Sessions is an empty catalog unless the action is "resume", so this call can rely on stored
  // sessions only for a resume.
  const agent_tools::AgentSessionLaunch session = QB_TRY(agent_tools::choose_session(request, sessions, new_id));
  // A trial run whose result is dropped: a failure here returns before any registration exists to
  // undo. The launch task calls prepare again for the result it uses.
  if (auto dry_run = prepare(request.agent, session); !dry_run) return fail(dry_run.error());
  // A folder name a terminal line could not carry safely is refused before the registry changes.
  if (auto line = agent_tools::terminal_command_line(folder.string(), "", {}); !line) return fail(line.error());

  // Stays empty unless a new session is registered, and so tells the failure path below whether
  // there is anything to roll back.
  std::optional<catalog::AgentSessionRegistration> registration;
  if (session.kind == Kind::New) {
    auto registered = state.update_catalog([&](catalog::ProjectCatalog& c) -> Result<void> {
      registration = QB_TRY(catalog::register_agent_session(c, request.local, request.agent, session.id, session.name));
      return {};
    });
    if (!registered) return fail(registered.error());
  }

  // Prepare is captured by reference, so this task must not outlive the call; the other captures
  // are copies.
  auto launched = runtime.run_blocking(
      "coding agent launch",
      [&prepare, agent = request.agent, folder, session]() -> Result<agent_tools::AgentLaunchResult> {
        auto prepared = QB_TRY(prepare(agent, session));
        return agent_tools::launch_prepared(prepared, folder, session);
      });
  // Only a session registered by this call is rolled back; for other kinds the launch error is
  // returned as it is.
  if (!launched) {
    if (registration) return fail(rollback_failed_agent_session(state, *registration, launched.error()));
    return fail(launched.error());
  }

  agent_tools::AgentLaunchResult result = std::move(*launched);
  auto recorded = state.update_catalog([&](catalog::ProjectCatalog& c) -> Result<void> {
    // A picker launch has no session to touch, so it gets just the activity entry. For the other
    // kinds, a failed touch returns before the entry is appended.
    if (session.kind != Kind::Picker) {
      if (auto touched = catalog::touch_agent_session(c, request.local, request.agent, session.id); !touched) {
        return fail(touched.error());
      }
    }
    catalog::append_activity(c, "open-agent", catalog::local_target(request.local), "success",
                             agent_tools::open_agent_message(result));
    return {};
  });
  // The failure goes to the log and into the result's warning, so the caller still receives a
  // successful launch.
  if (!recorded) {
    log::warn(kLogTarget, "The coding agent opened, but its session record could not be saved: " + recorded.error());
    result.warning = "The agent opened, but Quillbox could not save its session history: " + recorded.error();
  }
  return result;
}

}  // namespace quillbox::commands
