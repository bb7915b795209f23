// The page's single road to the backend: one wrapper per command, the event subscriptions and
// the shell's own calls. Every wrapper is one call of `invokeCommand` and passes answers and
// rejections through unchanged; callers decide how failures are shown.
import type {
  AgentLaunchResult,
  AgentToolSettings,
  AgentToolSettingsResponse,
  AppUpdateCheckResult,
  AppUpdateProgress,
  EditorOption,
  GitInitResult,
  LaunchProjectAgentRequest,
  LocalFsChanged,
  LocalProjectRequest,
  MetadataStorageStatus,
  MetadataStore,
  ProjectCatalog,
  PublishRequest,
  PublishResult,
  PublishScanResult,
  RepoList,
  RepoRequest,
  ScanDelta,
  ScanResult,
  TodoOpenResult,
  WorkspaceSettings,
} from "./records";
import { shownMessage } from "../shared/shownName";
import { chooseTransport, SHELL, type EventHandler, type Transport } from "./transport";

export type Unlisten = () => Promise<void>;

export const EVENTS = {
  localFsChanged: "local-fs-changed",
  appUpdateProgress: "app-update-progress",
} as const;

export function createCommandClient(transport: Transport) {
  const invokeCommand = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    transport.invoke(command, args) as Promise<T>;

  const listenEvent = <T>(event: string, handler: EventHandler<T>): Promise<Unlisten> =>
    transport.listen(event, handler as EventHandler);

  let versionPromise: Promise<string> | undefined;
  let initialUpdatePromise: Promise<AppUpdateCheckResult> | undefined;

  const checkForUpdate = () => invokeCommand<AppUpdateCheckResult>("check_app_update");

  return {
    invokeCommand,
    listenEvent,

    hasGithubToken: () => invokeCommand<boolean>("has_github_token"),
    saveGithubToken: (token: string) => invokeCommand<string>("save_github_token", { token }),
    clearGithubToken: () => invokeCommand<null>("clear_github_token"),
    fetchAllRepos: () => invokeCommand<RepoList>("fetch_all_repos"),
    deleteRepo: (request: RepoRequest) => invokeCommand<null>("delete_repo", { request }),
    setArchived: (request: RepoRequest & { archived: boolean }) =>
      invokeCommand<null>("set_archived", { request }),
    setPrivate: (request: RepoRequest & { isPrivate: boolean }) =>
      invokeCommand<null>("set_private", { request }),
    fetchReadmeHtml: (request: RepoRequest) =>
      invokeCommand<string | null>("fetch_readme_html", { request }),

    scanBuilds: () => invokeCommand<ScanResult>("scan_builds"),
    scanLocalDelta: (request: { changes: LocalProjectRequest[] }) =>
      invokeCommand<ScanDelta>("scan_local_delta", { request }),
    workspaceRevision: () => invokeCommand<string>("workspace_revision"),
    loadWorkspaceSettings: () => invokeCommand<WorkspaceSettings>("load_workspace_settings"),
    saveWorkspaceSettings: (settings: WorkspaceSettings) =>
      invokeCommand<WorkspaceSettings>("save_workspace_settings", { settings }),

    loadAgentToolSettings: () => invokeCommand<AgentToolSettingsResponse>("load_agent_tool_settings"),
    saveAgentToolSettings: (settings: AgentToolSettings) =>
      invokeCommand<AgentToolSettingsResponse>("save_agent_tool_settings", { settings }),
    launchProjectAgent: (request: LaunchProjectAgentRequest) =>
      invokeCommand<AgentLaunchResult>("launch_project_agent", { request }),

    scanPublish: (request: LocalProjectRequest) => invokeCommand<PublishScanResult>("scan_publish", { request }),
    publishRepo: (request: PublishRequest) => invokeCommand<PublishResult>("publish_repo", { request }),
    initializeGitRepo: (request: LocalProjectRequest) =>
      invokeCommand<GitInitResult>("initialize_git_repo", { request }),
    checkoutRepo: (request: RepoRequest) => invokeCommand<string>("checkout_repo", { request }),

    openLocalFolder: (request: LocalProjectRequest) => invokeCommand<null>("open_local_folder", { request }),
    openProjectTerminal: (request: LocalProjectRequest) =>
      invokeCommand<null>("open_project_terminal", { request }),
    availableProjectEditors: () => invokeCommand<EditorOption[]>("available_project_editors"),
    openProjectEditor: (request: { local: LocalProjectRequest; editor: string }) =>
      invokeCommand<null>("open_project_editor", { request }),
    openProjectTodo: (request: { local: LocalProjectRequest; editor: string }) =>
      invokeCommand<TodoOpenResult>("open_project_todo", { request }),
    resolveProjectPath: (request: LocalProjectRequest) =>
      invokeCommand<string>("resolve_project_path", { request }),
    openSystemTrash: () => invokeCommand<null>("open_system_trash"),
    trashLocalProject: (request: LocalProjectRequest) =>
      invokeCommand<null>("trash_local_project", { request }),
    readLocalReadmeHtml: (request: LocalProjectRequest) =>
      invokeCommand<string | null>("read_local_readme_html", { request }),
    openExternalUrl: (request: { url: string }) => invokeCommand<null>("open_external_url", { request }),

    loadProjectMetadata: () => invokeCommand<MetadataStore>("load_project_metadata"),
    saveProjectMetadata: (store: MetadataStore) =>
      invokeCommand<MetadataStore>("save_project_metadata", { store }),
    projectMetadataStorageStatus: () =>
      invokeCommand<MetadataStorageStatus>("project_metadata_storage_status"),

    loadProjectCatalog: () => invokeCommand<ProjectCatalog>("load_project_catalog"),
    setProjectLink: (request: { owner: string; local: LocalProjectRequest; repository: string | null }) =>
      invokeCommand<ProjectCatalog>("set_project_link", { request }),
    clearProjectLink: (request: { owner: string; local: LocalProjectRequest; repository: null }) =>
      invokeCommand<ProjectCatalog>("clear_project_link", { request }),
    setProjectProtection: (request: {
      local: LocalProjectRequest | null;
      github: RepoRequest | null;
      isProtected: boolean;
      reason: string | null;
    }) => invokeCommand<ProjectCatalog>("set_project_protection", { request }),

    checkForUpdate,
    /// The silent check at start: one request for the page's lifetime.
    initialUpdateCheck: () => (initialUpdatePromise ??= checkForUpdate()),
    installUpdate: (request: { expectedVersion: string }) =>
      invokeCommand<null>("install_app_update", { request }),
    listenUpdateProgress: (handler: EventHandler<AppUpdateProgress>) =>
      listenEvent(EVENTS.appUpdateProgress, handler),
    listenLocalFsChanged: (handler: EventHandler<LocalFsChanged>) => listenEvent(EVENTS.localFsChanged, handler),

    /// The folder the user chose, or null when the dialog was cancelled.
    pickFolder: async (): Promise<string | null> => {
      const answer = await invokeCommand<unknown>(SHELL.openDialog, { options: { directory: true, multiple: false } });
      return typeof answer === "string" ? answer : null;
    },
    /// The running version; a successful answer is kept for the page's lifetime, a failure is not,
    /// so one passing failure does not break every later update check.
    appVersion: () => {
      if (!versionPromise) {
        const asked = invokeCommand<string>(SHELL.appVersion);
        versionPromise = asked;
        asked.catch(() => {
          if (versionPromise === asked) versionPromise = undefined;
        });
      }
      return versionPromise;
    },
    restartApp: () => invokeCommand<null>(SHELL.restart),
  };
}

export type CommandClient = ReturnType<typeof createCommandClient>;

/// The text to show for a failure: an error's message, or the rejection value as text, with its
/// hidden characters escaped (a backend's message quotes folder names, file names and Git's words).
export function errorText(error: unknown): string {
  return shownMessage(error instanceof Error ? error.message : String(error));
}

let defaultClient: CommandClient | undefined;

/// The page's client, bound to the transport of the page's own origin.
export function commandClient(): CommandClient {
  return (defaultClient ??= createCommandClient(chooseTransport(window.location)));
}
