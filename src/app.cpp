/*
 * Turns a command name and a JSON text of arguments into one JSON answer or an error text. A fixed
 * list gives the names and how they run; build_table joins it to the bodies, which read their
 * arguments, call the feature modules and write the result compactly. Dispatcher looks a name up,
 * runs it in the caller or hands it to one of the runtime's pools, and passes the outcome to the
 * reply callback. The bodies share the application state and the runtime, so both must outlive the
 * dispatcher's tasks. The functions at the end serve the program's start, restart and folder
 * picker.
 */
#include "app.hpp"

#include "action_commands.hpp"
#include "agent_tools.hpp"
#include "auth.hpp"
#include "commands.hpp"
#include "digest.hpp"
#include "github.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "metadata.hpp"
#include "metadata_storage.hpp"
#include "platform/scratch.hpp"
#include "publisher.hpp"
#include "scanner.hpp"
#include "secrets.hpp"
#include "text.hpp"
#include "update_commands.hpp"
#include "workspace.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unordered_map>

namespace quillbox::app {
namespace {

// build_table walks this list, so a body registered under a name that is not listed here can't be
// reached. The third value picks the network pool and matters only for Async entries, because
// dispatch answers a Sync command before it looks at it.
constexpr CommandEntry kCommands[] = {
    {"scan_builds", Mode::Async},
    {"scan_local_delta", Mode::Async},
    {"workspace_revision", Mode::Async},
    {"save_workspace_settings", Mode::Async},
    {"set_project_link", Mode::Async},
    {"set_project_protection", Mode::Async},
    {"load_workspace_settings", Mode::Sync},
    {"load_project_catalog", Mode::Sync},
    {"clear_project_link", Mode::Sync},
    {"fetch_all_repos", Mode::Async, true},
    {"fetch_readme_html", Mode::Async, true},
    {"set_private", Mode::Async, true},
    {"set_archived", Mode::Async, true},
    {"delete_repo", Mode::Async, true},
    {"save_github_token", Mode::Async, true},
    {"clear_github_token", Mode::Sync},
    {"has_github_token", Mode::Sync},
    {"check_app_update", Mode::Async, true},
    {"install_app_update", Mode::Async, true},
    {"scan_publish", Mode::Async},
    {"publish_repo", Mode::Async, true},
    {"open_external_url", Mode::Async},
    {"open_system_trash", Mode::Async},
    {"trash_local_project", Mode::Async},
    {"resolve_project_path", Mode::Async},
    {"open_project_terminal", Mode::Async},
    {"open_local_folder", Mode::Async},
    {"open_project_editor", Mode::Async},
    {"open_project_todo", Mode::Async},
    {"read_local_readme_html", Mode::Async},
    {"checkout_repo", Mode::Async},
    {"initialize_git_repo", Mode::Async},
    {"launch_project_agent", Mode::Async},
    {"available_project_editors", Mode::Sync},
    {"load_agent_tool_settings", Mode::Sync},
    {"save_agent_tool_settings", Mode::Sync},
    {"load_project_metadata", Mode::Async},
    {"save_project_metadata", Mode::Async},
    {"project_metadata_storage_status", Mode::Async},
};

/// One invocation as a command body sees it.
struct Call {
  // The members are borrowed: the arguments live in run_body's frame and are gone once the body
  // returns. Work that may outlive the body needs its own copies.
  state::AppState& state;
  runtime::Runtime& runtime;
  std::string_view command;
  const nlohmann::json& arguments;
};

using Handler = std::function<Result<std::string>(const Call&)>;

/// Reads the named argument with `read`; the messages are the command boundary's own.
template <class Read>
auto argument_with(const Call& call, std::string_view key, Read read) -> decltype(read(call.arguments)) {
  // A key that is present with the value null counts as found, so `read` decides whether null is
  // acceptable; only an absent key gives the "is missing" message.
  auto found = call.arguments.find(key);
  if (found == call.arguments.end()) {
    return fail("The argument `" + std::string(key) + "` of " + std::string(call.command) + " is missing");
  }
  // The reader's own error is kept as the tail of the message, for example "Could not read the
  // argument `request` of delete_repo: ..." followed by what the reader said.
  auto value = read(*found);
  if (!value) {
    return fail("Could not read the argument `" + std::string(key) + "` of " + std::string(call.command) + ": " +
                value.error());
  }
  return value;
}

/// Reads the named argument as the record (or text) T.
template <class T>
Result<T> argument(const Call& call, std::string_view key) {
  // T must be a type json::read_value can read. A type whose reading also depends on the host goes
  // through argument_with and its own reader instead, as save_agent_tool_settings does.
  return argument_with(call, key, [](const nlohmann::json& value) { return json::read_value<T>(value); });
}

/// The compact JSON answer of a body's value; a body without a value answers null.
template <class T>
Result<std::string> answer(Result<T> value) {
  if (!value) return fail(std::move(value).error());
  // The branch must be chosen at compile time: with T = void there is no value to dereference, and
  // the other branch would not compile.
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return json::write_compact(*value);
  }
}

// The token is not read here: the context carries a callable that asks the credential store when
// the GitHub code calls it. A missing token therefore surfaces as an error of that later call. The
// store is captured by reference and belongs to the application state.
github::RepoCommandContext repo_context(const Call& c) {
  return {c.state.github(), [&store = c.state.credentials()] { return auth::require_token(store); }};
}

/// Runs `work` with the project path of the request's local project, in one step of the blocking
/// pool that first validates the root and the folder.
template <class Work>
auto with_local_project(const Call& c, std::string_view step, const models::LocalProjectRequest& local, Work work)
    -> decltype(work(std::filesystem::path())) {
  using Out = decltype(work(std::filesystem::path()));
  // The root is looked up before the blocking step is queued, so a failed lookup costs no pool
  // work and the step itself never touches the application state.
  auto root = QB_TRY(c.state.workspace_root(local.rootId));
  // The lambda owns its root, folder and work instead of pointing into the request. The return
  // type is spelled out because the error return of the path check and the result of `work` have
  // different types, which deduction would reject.
  return c.runtime.run_blocking(step, [root = std::move(root), folder = local.folder, work = std::move(work)]() -> Out {
    auto path = QB_TRY(commands::resolve_local_project(root, folder));
    return work(path);
  });
}

// Serves as the body for a listed command that has no registered one, so such a name gives a clear
// error instead of calling an empty std::function, which would throw.
Result<std::string> not_available(const Call& call) {
  return fail("The command " + std::string(call.command) + " is not available in this build");
}

}  // namespace

// Holds the finished command table. Dispatcher keeps it behind a shared pointer to const, and
// running tasks hold a share of it, so entries must not change after build_table returns.
struct Dispatcher::Table {
  struct Entry {
    Mode mode;
    bool network;
    Handler handler;
  };
  // The keys are views of the string literals in kCommands, which have static storage, so they
  // stay valid without a copy.
  std::unordered_map<std::string_view, Entry> entries;
};

namespace {

// Bodies are first collected by name, then copied into the table together with the mode and
// network flag from kCommands. To add a command, change both places: the list makes the name
// known, the body gives it its work.
std::shared_ptr<const Dispatcher::Table> build_table() {
  auto table = std::make_shared<Dispatcher::Table>();
  std::unordered_map<std::string_view, Handler> bodies;

  // Scans (asynchronous).
  bodies["scan_builds"] = [](const Call& c) { return answer(commands::scan_builds(c.state, c.runtime)); };
  // The usual shape of a body with an argument: QB_TRY leaves with the error when the argument
  // can't be read, so the command function only runs with a complete record.
  bodies["scan_local_delta"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::ScanDeltaRequest>(c, "request"));
    return answer(commands::scan_local_delta(c.state, c.runtime, request));
  };
  bodies["workspace_revision"] = [](const Call& c) { return answer(commands::workspace_revision(c.state, c.runtime)); };

  // Workspace settings, links and protections (asynchronous).
  bodies["save_workspace_settings"] = [](const Call& c) -> Result<std::string> {
    auto settings = QB_TRY(argument<models::WorkspaceSettings>(c, "settings"));
    return answer(commands::save_workspace_settings(c.state, c.runtime, std::move(settings)));
  };
  bodies["set_project_link"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::ProjectLinkMutation>(c, "request"));
    return answer(commands::set_project_link(c.state, c.runtime, request));
  };
  bodies["set_project_protection"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::ProjectProtectionMutation>(c, "request"));
    return answer(commands::set_project_protection(c.state, c.runtime, request));
  };

  // GitHub and updates: network commands, each one task of the network pool, credential-store reads
  // included.
  bodies["fetch_all_repos"] = [](const Call& c) { return answer(github::fetch_all_repos_command(repo_context(c))); };
  bodies["fetch_readme_html"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::RepoRequest>(c, "request"));
    return answer(github::fetch_readme_html_command(repo_context(c), request));
  };
  bodies["set_private"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::VisibilityRequest>(c, "request"));
    return answer(github::set_private_command(repo_context(c), request));
  };
  bodies["set_archived"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::ArchiveRequest>(c, "request"));
    return answer(github::set_archived_command(repo_context(c), request));
  };
  bodies["delete_repo"] = [](const Call& c) -> Result<std::string> {
    // Tells the delete command whether the repository is protected. No protection is an empty
    // optional, a protection carries its reason, and a failed lookup stays an error, so it can't
    // be mistaken for "not protected".
    auto request = QB_TRY(argument<models::RepoRequest>(c, "request"));
    auto protection = [&state = c.state](std::string_view owner,
                                         std::string_view name) -> Result<std::optional<github::RepoProtection>> {
      auto found = QB_TRY(state.github_protection({std::string(owner), std::string(name)}));
      if (!found) return std::nullopt;
      return github::RepoProtection{found->reason};
    };
    // Drops the value record_activity gives on success and passes on only success or the error,
    // which is the form the delete command's callback has to have.
    auto record = [&state = c.state](std::string_view action, std::string_view target, std::string_view outcome,
                                     std::string_view message) -> Result<void> {
      auto recorded = state.record_activity(action, target, outcome, std::string(message));
      if (!recorded) return fail(std::move(recorded).error());
      return {};
    };
    return answer(github::delete_repo_command(repo_context(c), request, protection, record));
  };
  bodies["save_github_token"] = [](const Call& c) -> Result<std::string> {
    auto token = QB_TRY(argument<std::string>(c, "token"));
    return answer(auth::save_github_token(c.state.github(), c.state.credentials(), token));
  };
  bodies["clear_github_token"] = [](const Call& c) { return answer(auth::clear_github_token(c.state.credentials())); };
  bodies["has_github_token"] = [](const Call& c) { return answer(auth::has_github_token(c.state.credentials())); };
  bodies["check_app_update"] = [](const Call& c) {
    return answer(commands::check_app_update(c.state.github(), c.state.credentials(), c.state.update_environment()));
  };
  bodies["install_app_update"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::AppUpdateInstallRequest>(c, "request"));
    // Reports success whatever becomes of the event, so sending progress to the page can't make
    // the installation fail through this callback.
    auto emit = [&state = c.state](std::string_view event, std::string_view payload) -> Result<void> {
      state.emit(event, payload);
      return {};
    };
    return answer(
        commands::install_app_update(c.state.credentials(), c.state.update_environment(), request, emit));
  };

  // Publishing: a network command; its local work goes to the blocking pool.
  bodies["publish_repo"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::PublishRequest>(c, "request"));
    return answer(publisher::publish_repo(c.state, c.runtime, request, publisher::options_for(c.state)));
  };

  // Opening projects, folders and links: each one step of the blocking pool.
  bodies["open_external_url"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::ExternalUrlRequest>(c, "request"));
    // The URL and the host are copied into the step, which runs on the blocking pool and so needs
    // nothing from this body's request.
    return answer(c.runtime.run_blocking(
        "URL opener", [url = request.url, host = c.state.host()] { return workspace::open_external_url(url, host); }));
  };
  bodies["open_system_trash"] = [](const Call& c) {
    return answer(c.runtime.run_blocking("system Trash opener",
                                         [host = c.state.host()] { return workspace::open_system_trash(host); }));
  };
  bodies["resolve_project_path"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::LocalProjectRequest>(c, "request"));
    return answer(with_local_project(c, "project path", request, [](const std::filesystem::path& path) {
      return workspace::project_path_text(path);
    }));
  };
  bodies["open_project_editor"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::ProjectEditorRequest>(c, "request"));
    return answer(with_local_project(c, "project editor", request.local,
                                     [editor = request.editor, host = c.state.host()](const std::filesystem::path& path) {
                                       return workspace::open_project_editor(path.string(), editor, host);
                                     }));
  };
  bodies["open_project_terminal"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::LocalProjectRequest>(c, "request"));
    return answer(with_local_project(c, "project terminal", request,
                                     [host = c.state.host()](const std::filesystem::path& path) {
                                       return workspace::open_project_terminal(path.string(), host);
                                     }));
  };
  bodies["open_local_folder"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::LocalProjectRequest>(c, "request"));
    // Only the root is resolved here; the folder goes to open_local_folder as the request gave it,
    // together with the resolved root. This differs from with_local_project, which hands its work
    // a finished project path.
    auto root = QB_TRY(c.state.workspace_root(request.rootId));
    return answer(c.runtime.run_blocking(
        "folder opener", [root = std::move(root), folder = request.folder, host = c.state.host()]() -> Result<void> {
          auto root_path = QB_TRY(scanner::resolve_workspace_root(root));
          return workspace::open_local_folder(root_path, folder, host);
        }));
  };
  bodies["read_local_readme_html"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::LocalProjectRequest>(c, "request"));
    // As with open_local_folder, the reader receives the resolved root and the folder separately
    // rather than one joined path, and both are owned by the step.
    auto root = QB_TRY(c.state.workspace_root(request.rootId));
    return answer(c.runtime.run_blocking(
        "local README", [root = std::move(root), folder = request.folder]() -> Result<std::optional<std::string>> {
          auto root_path = QB_TRY(scanner::resolve_workspace_root(root));
          return workspace::read_local_readme_html(root_path, folder);
        }));
  };
  // Metadata storage: each operation is one blocking step on a new reference to the shared handle.
  bodies["load_project_metadata"] = [](const Call& c) -> Result<std::string> {
    return answer(c.runtime.run_blocking("project metadata load",
                                         [handle = c.state.metadata_storage()] { return handle->load(); }));
  };
  bodies["save_project_metadata"] = [](const Call& c) -> Result<std::string> {
    auto store = QB_TRY(argument<metadata::MetadataStore>(c, "store"));
    // The store is lent to the step by reference, which relies on run_blocking returning only when
    // the step is over. The answer is written from the same object afterwards, so any change that
    // saving makes to it reaches the page.
    QB_TRY(c.runtime.run_blocking("project metadata save",
                                  [handle = c.state.metadata_storage(), &store] { return handle->save(store); }));
    return json::write_compact(store);
  };
  bodies["project_metadata_storage_status"] = [](const Call& c) -> Result<std::string> {
    return answer(c.runtime.run_blocking("project metadata status",
                                         [handle = c.state.metadata_storage()] { return handle->status(); }));
  };
  bodies["scan_publish"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::LocalProjectRequest>(c, "request"));
    return answer(with_local_project(c, "secret scanner", request,
                                     [](const std::filesystem::path& path) { return secrets::scan_publish(path); }));
  };
  // Developer-tool settings (synchronous).
  bodies["load_agent_tool_settings"] = [](const Call& c) -> Result<std::string> {
    // The response is built from the settings plus what the host offers at this moment, so loading
    // again can show other terminals or agents although the stored settings are the same.
    auto settings = QB_TRY(c.state.agent_tool_settings());
    return json::write_compact(agent_tools::response(settings, c.state.host()));
  };
  bodies["save_agent_tool_settings"] = [](const Call& c) -> Result<std::string> {
    auto settings = QB_TRY(argument_with(c, "settings", [host = c.state.host()](const nlohmann::json& value) {
      return agent_tools::read_settings(value, host);
    }));
    // The answer is built from what the state returns after saving, not from the request, so the
    // page shows the settings as they were accepted.
    auto saved = QB_TRY(c.state.save_agent_tool_settings(std::move(settings)));
    return json::write_compact(agent_tools::response(saved, c.state.host()));
  };
  bodies["available_project_editors"] = [](const Call& c) -> Result<std::string> {
    return json::write_compact(workspace::available_project_editors(c.state.host()));
  };

  // The quick synchronous ones.
  bodies["load_workspace_settings"] = [](const Call& c) { return answer(c.state.workspace_settings()); };
  bodies["load_project_catalog"] = [](const Call& c) { return answer(c.state.project_catalog()); };
  bodies["clear_project_link"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::ProjectLinkMutation>(c, "request"));
    return answer(commands::clear_project_link(c.state, request));
  };

  // Project actions that change a folder (asynchronous).
  bodies["checkout_repo"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::RepoRequest>(c, "request"));
    // The programs and the SSH host come from the state's inputs, so a caller of the command can't
    // choose them through the request.
    workspace::CheckoutOptions options;
    options.git_program = c.state.inputs().git_program;
    options.ssh_program = c.state.inputs().ssh_program;
    options.ssh_host = c.state.inputs().github_ssh_host;
    return answer(commands::checkout_repo(c.state, c.runtime, request, options));
  };
  bodies["initialize_git_repo"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::LocalProjectRequest>(c, "request"));
    return answer(commands::initialize_git_repo(c.state, c.runtime, request));
  };
  bodies["launch_project_agent"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<agent_tools::LaunchProjectAgentRequest>(c, "request"));
    // One copy of the settings serves the dry run and the launch; detection runs afresh in each.
    auto settings = QB_TRY(c.state.agent_tool_settings());
    // The callable owns its settings and host and does not change them, so it can be called
    // several times with the same settings. A settings change made while the launch is under way
    // does not reach it.
    commands::PrepareAgentLaunch prepare = [settings = std::move(settings), host = c.state.host()](
                                               std::string_view agent, const agent_tools::AgentSessionLaunch& session) {
      return agent_tools::prepare_launch(settings, agent, session, host);
    };
    return answer(commands::launch_project_agent(c.state, c.runtime, request, prepare, [] { return digest::uuid_v4(); }));
  };
  bodies["open_project_todo"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::ProjectTodoRequest>(c, "request"));
    return answer(commands::open_project_todo(c.state, c.runtime, request));
  };
  bodies["trash_local_project"] = [](const Call& c) -> Result<std::string> {
    auto request = QB_TRY(argument<models::LocalProjectRequest>(c, "request"));
    // Any value the move gives on success is dropped: the command answers null, and only a failure
    // carries information.
    if (auto moved = commands::trash_local_project(c.state, c.runtime, request); !moved) return fail(moved.error());
    return std::string("null");
  };

  // Goes by the list and not by the bodies, so the mode and pool always come from kCommands. A
  // name listed twice would keep its first entry, since emplace does not overwrite.
  for (const auto& entry : kCommands) {
    auto body = bodies.find(entry.name);
    table->entries.emplace(entry.name,
                           Dispatcher::Table::Entry{entry.mode, entry.network,
                                                    body != bodies.end() ? body->second : not_available});
  }
  return table;
}

/// Reads the arguments and runs the body; any failure becomes the answer's error text.
Result<std::string> run_body(const Dispatcher::Table::Entry& entry, state::AppState& state, runtime::Runtime& runtime,
                             std::string_view command, std::string_view arguments_json) {
  // An exception from parsing or from a body is caught here and becomes an error answer. Without
  // this it would escape into dispatch or a pool task, and the caller would get no reply.
  try {
    // An empty text counts as an empty object, so commands without arguments can be sent with
    // nothing at all.
    auto arguments = json::parse_value(arguments_json.empty() ? std::string_view("{}") : arguments_json);
    // This check has to come before the general one below, which would otherwise report text that
    // is nested too deeply as not being an object.
    if (!arguments && arguments.error().starts_with(json::too_deep)) {
      return fail("The arguments of " + std::string(command) + " are nested too deeply (more than " +
                  std::to_string(json::max_depth) + " levels)");
    }
    // Bodies look arguments up by key, so valid JSON of another kind is refused as well: "[1]" and
    // "null" both end here.
    if (!arguments || !arguments->is_object()) {
      return fail("The arguments of " + std::string(command) + " must be a JSON object");
    }
    // The handler receives a reference to the local parsed value, which works because the handler
    // finishes before this frame ends.
    return entry.handler(Call{state, runtime, command, *arguments});
  } catch (...) {
    return fail("The command " + std::string(command) + " failed: " +
                exception_detail(std::current_exception()));
  }
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// Builds the table first, then starts one clean-up task. That task holds the runtime by reference
// and moves the file removal on to the blocking pool. Its results are discarded on purpose: a
// failed clean-up must not keep the application from starting.
Dispatcher::Dispatcher(state::AppState& state, runtime::Runtime& runtime)
    : state_(state), runtime_(runtime), table_(build_table()) {
  // Off the start-up path: a killed review may have left gigabytes to remove. Shutdown cuts it short.
  runtime_.spawn([&pools = runtime_] {
    (void)pools.run_blocking("clean-up", [] {
      // The stop token is fetched inside the step, so it is the one of the task doing the removal.
      // With no scratch base directory there is nothing to do.
      if (auto where = platform::scratch::base()) (void)platform::scratch::remove_abandoned(*where, runtime::task_stop_token());
    });
  });
}

Dispatcher::~Dispatcher() = default;

// The reply comes on the calling thread for an unknown name, for a Sync command and for a task
// that could not be started; otherwise it comes from the pool task. Callers must cope with both,
// including a reply before dispatch has returned.
void Dispatcher::dispatch(std::string_view command, std::string_view arguments_json, Reply reply) {
  auto found = table_->entries.find(command);
  if (found == table_->entries.end()) {
    reply(fail("Command " + std::string(command) + " not found"));
    return;
  }
  const Table::Entry& entry = found->second;
  const std::string_view name = found->first;  // lives as long as the table

  if (entry.mode == Mode::Sync) {
    // Runs to the end in the caller, so a slow body in a Sync command would hold up whoever called
    // dispatch.
    reply(run_body(entry, state_, runtime_, name, arguments_json));
    return;
  }
  // The task keeps the table alive; the state and the runtime outlive every task by construction
  // (the runtime joins its tasks before either is destroyed).
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  // The argument text is copied because the caller's view need not last until the task runs. The
  // reference to the entry and the name stay valid through the captured table pointer.
  auto task = [table = table_, &state = state_, &runtime = runtime_, &entry, name,
               arguments = std::string(arguments_json), shared_reply] {
    (*shared_reply)(run_body(entry, state, runtime, name, arguments));
  };
  bool started = entry.network ? runtime_.spawn_network(std::move(task)) : runtime_.spawn(std::move(task));
  // A refused start would otherwise leave the caller waiting, so it is answered as a cancellation.
  if (!started) (*shared_reply)(fail("The command " + std::string(name) + " was cancelled"));
}

// Gathers what the state needs from the process environment. With HOME=/home/a and no XDG
// variables, the data directory becomes /home/a/.local/share and the configuration directory
// /home/a/.config.
state::Inputs inputs_from_environment(std::filesystem::path program_path) {
  // Keeps unset apart from empty, and copies the value because a later change to the environment
  // may invalidate the pointer getenv returned.
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  state::Inputs inputs;
  auto home = env("HOME");
  if (home && !home->empty()) inputs.home = *home;
  // Only an absolute path is accepted. A relative value such as "data" is ignored like an unset
  // one and the place below HOME is used; without HOME the directory keeps its default value.
  if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/') {
    inputs.user_data_dir = std::filesystem::path(*data);
  } else if (!inputs.home.empty()) {
    inputs.user_data_dir = inputs.home / ".local" / "share";
  }
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/') {
    inputs.user_config_dir = std::filesystem::path(*config);
  } else if (!inputs.home.empty()) {
    inputs.user_config_dir = inputs.home / ".config";
  }
  // BUILDS_DIR and PATH are passed on as they are: an empty value stays distinct from an unset
  // one, and deciding what it means is left to the code that uses the inputs.
  inputs.builds_dir = env("BUILDS_DIR");
  inputs.path_env = env("PATH");
  inputs.program_path = std::move(program_path);
  return inputs;
}

Result<std::filesystem::path> resolve_program_path() {
  std::error_code error;
  // Linux resolves this link to the running executable. Once that file has been unlinked, the
  // kernel adds " (deleted)" to the target, so the path is usable for a restart only if it was
  // read before the file was replaced.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("Could not find the running program's file: " + error.message());
  return path;
}

// Replaces the running process with `program`. On success execv does not return, so nothing after
// it runs and no destructors are called; a returned Result is therefore always an error.
Result<void> exec_program(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  if (program.empty()) return fail("Could not restart Quillbox: the program's file is unknown");
  // A program expects its own name as the first word, so an empty list becomes one holding the
  // program path. The copy is also needed because execv takes pointers to non-const characters.
  std::vector<std::string> words = argv.empty() ? std::vector<std::string>{program.string()} : argv;
  std::vector<char*> args;
  // The pointers lead into the strings of `words`, so that vector must not be changed between here
  // and the execv call.
  for (auto& word : words) args.push_back(word.data());
  // execv finds the end of the list by this null pointer; without it, it would read past the
  // array.
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  return fail("Could not restart Quillbox: " + std::string(std::strerror(errno)));
}

// Turns the folder picker's result into JSON text. A null pointer, meaning that no folder was
// given, becomes the JSON null and not an error.
Result<std::string> picked_folder_answer(const char* path) {
  if (path == nullptr) return std::string("null");
  const std::string_view chosen(path);
  // The check must come before dump(), which throws on invalid UTF-8 by default. The message uses
  // a lossy copy of the path so that the error text itself is valid.
  if (!text::is_valid_utf8(chosen)) {
    return fail("Quillbox cannot use the folder " + text::lossy_utf8(chosen) + ": its path is not valid UTF-8");
  }
  // Going through the JSON library adds the quotes and escapes, so a folder named a"b is written
  // as "a\"b" and can't break the answer.
  return nlohmann::json(std::string(chosen)).dump();
}

Result<std::unique_ptr<state::AppState>> setup(state::Inputs inputs, EventSink events) {
  auto state = QB_TRY(state::AppState::create(std::move(inputs)));
  // The event sink is set before the watcher starts, so a change noticed right away already has
  // somewhere to go. If the watcher can't be configured, the state is destroyed on return and the
  // caller gets only the error.
  state->set_event_sink(std::move(events));
  if (auto watching = state->configure_workspace_watcher(); !watching) return fail(std::move(watching).error());
  return state;
}

}  // namespace quillbox::app
