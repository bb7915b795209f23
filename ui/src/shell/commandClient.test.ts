import { describe, expect, it, vi } from "vitest";
import { createCommandClient, type CommandClient } from "./commandClient";
import { SHELL, type Transport } from "./transport";

function recordingTransport(answer: (command: string) => Promise<unknown> = async () => null) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const transport: Transport = {
    invoke: (command, args) => {
      calls.push({ command, args });
      return answer(command);
    },
    listen: vi.fn(async () => async () => {}),
  };
  return { calls, transport };
}

const local = { rootId: "r1", folder: "alpha" };
const repo = { owner: "octo", name: "demo" };
const store = { schemaVersion: 2, categories: [], tags: [], roles: [], pillars: [], projects: {} };
const toolSettings = { schemaVersion: 1, terminalId: "terminal", todoEditorId: "system", copilotArgs: "", claudeArgs: "" };

// Each row: the wrapper call, the command it must send and the exact arguments.
const rows: [string, (c: CommandClient) => Promise<unknown>, string, Record<string, unknown>][] = [
  ["hasGithubToken", (c) => c.hasGithubToken(), "has_github_token", {}],
  ["saveGithubToken", (c) => c.saveGithubToken(" ghp_x "), "save_github_token", { token: " ghp_x " }],
  ["clearGithubToken", (c) => c.clearGithubToken(), "clear_github_token", {}],
  ["fetchAllRepos", (c) => c.fetchAllRepos(), "fetch_all_repos", {}],
  ["deleteRepo", (c) => c.deleteRepo(repo), "delete_repo", { request: repo }],
  ["setArchived", (c) => c.setArchived({ ...repo, archived: true }), "set_archived", { request: { ...repo, archived: true } }],
  ["setPrivate", (c) => c.setPrivate({ ...repo, isPrivate: false }), "set_private", { request: { ...repo, isPrivate: false } }],
  ["fetchReadmeHtml", (c) => c.fetchReadmeHtml(repo), "fetch_readme_html", { request: repo }],
  ["scanBuilds", (c) => c.scanBuilds(), "scan_builds", {}],
  ["scanLocalDelta", (c) => c.scanLocalDelta({ changes: [local] }), "scan_local_delta", { request: { changes: [local] } }],
  ["workspaceRevision", (c) => c.workspaceRevision(), "workspace_revision", {}],
  ["loadWorkspaceSettings", (c) => c.loadWorkspaceSettings(), "load_workspace_settings", {}],
  [
    "saveWorkspaceSettings",
    (c) => c.saveWorkspaceSettings({ schemaVersion: 1, defaultRootId: "r1", roots: [], warning: null }),
    "save_workspace_settings",
    { settings: { schemaVersion: 1, defaultRootId: "r1", roots: [], warning: null } },
  ],
  ["loadAgentToolSettings", (c) => c.loadAgentToolSettings(), "load_agent_tool_settings", {}],
  ["saveAgentToolSettings", (c) => c.saveAgentToolSettings(toolSettings), "save_agent_tool_settings", { settings: toolSettings }],
  [
    "launchProjectAgent new",
    (c) => c.launchProjectAgent({ local, agent: "claude", action: "new", name: "s" }),
    "launch_project_agent",
    { request: { local, agent: "claude", action: "new", name: "s" } },
  ],
  [
    "launchProjectAgent resume",
    (c) => c.launchProjectAgent({ local, agent: "claude", action: "resume", sessionId: "id" }),
    "launch_project_agent",
    { request: { local, agent: "claude", action: "resume", sessionId: "id" } },
  ],
  [
    "launchProjectAgent picker",
    (c) => c.launchProjectAgent({ local, agent: "copilot", action: "picker" }),
    "launch_project_agent",
    { request: { local, agent: "copilot", action: "picker" } },
  ],
  ["scanPublish", (c) => c.scanPublish(local), "scan_publish", { request: local }],
  [
    "publishRepo",
    (c) =>
      c.publishRepo({
        ...local,
        name: "n",
        description: "",
        isPrivate: true,
        useExistingRepository: false,
        overrideRisks: false,
        scanSnapshot: "s",
      }),
    "publish_repo",
    {
      request: {
        ...local,
        name: "n",
        description: "",
        isPrivate: true,
        useExistingRepository: false,
        overrideRisks: false,
        scanSnapshot: "s",
      },
    },
  ],
  ["initializeGitRepo", (c) => c.initializeGitRepo(local), "initialize_git_repo", { request: local }],
  ["checkoutRepo", (c) => c.checkoutRepo(repo), "checkout_repo", { request: repo }],
  ["openLocalFolder", (c) => c.openLocalFolder(local), "open_local_folder", { request: local }],
  ["openProjectTerminal", (c) => c.openProjectTerminal(local), "open_project_terminal", { request: local }],
  ["availableProjectEditors", (c) => c.availableProjectEditors(), "available_project_editors", {}],
  ["openProjectEditor", (c) => c.openProjectEditor({ local, editor: "zed" }), "open_project_editor", { request: { local, editor: "zed" } }],
  ["openProjectTodo", (c) => c.openProjectTodo({ local, editor: "vim" }), "open_project_todo", { request: { local, editor: "vim" } }],
  ["resolveProjectPath", (c) => c.resolveProjectPath(local), "resolve_project_path", { request: local }],
  ["openSystemTrash", (c) => c.openSystemTrash(), "open_system_trash", {}],
  ["trashLocalProject", (c) => c.trashLocalProject(local), "trash_local_project", { request: local }],
  ["readLocalReadmeHtml", (c) => c.readLocalReadmeHtml(local), "read_local_readme_html", { request: local }],
  ["openExternalUrl", (c) => c.openExternalUrl({ url: "https://x.test" }), "open_external_url", { request: { url: "https://x.test" } }],
  ["loadProjectMetadata", (c) => c.loadProjectMetadata(), "load_project_metadata", {}],
  ["saveProjectMetadata", (c) => c.saveProjectMetadata(store), "save_project_metadata", { store }],
  ["projectMetadataStorageStatus", (c) => c.projectMetadataStorageStatus(), "project_metadata_storage_status", {}],
  ["loadProjectCatalog", (c) => c.loadProjectCatalog(), "load_project_catalog", {}],
  [
    "setProjectLink",
    (c) => c.setProjectLink({ owner: "octo", local, repository: null }),
    "set_project_link",
    { request: { owner: "octo", local, repository: null } },
  ],
  [
    "clearProjectLink",
    (c) => c.clearProjectLink({ owner: "octo", local, repository: null }),
    "clear_project_link",
    { request: { owner: "octo", local, repository: null } },
  ],
  [
    "setProjectProtection",
    (c) => c.setProjectProtection({ local: null, github: repo, isProtected: true, reason: null }),
    "set_project_protection",
    { request: { local: null, github: repo, isProtected: true, reason: null } },
  ],
  ["checkForUpdate", (c) => c.checkForUpdate(), "check_app_update", {}],
  ["installUpdate", (c) => c.installUpdate({ expectedVersion: "0.5.0" }), "install_app_update", { request: { expectedVersion: "0.5.0" } }],
];

describe("commandClient", () => {
  it.each(rows)("%s sends its command and argument keys exactly", async (_name, call, command, args) => {
    const { calls, transport } = recordingTransport();
    await call(createCommandClient(transport));
    expect(calls).toHaveLength(1);
    expect(calls[0].command).toBe(command);
    // toStrictEqual also fails on extra keys holding undefined.
    expect(calls[0].args).toStrictEqual(args);
  });

  it("covers each of the 39 backend commands", () => {
    expect(new Set(rows.map((row) => row[2])).size).toBe(39);
  });

  it("passes a rejection string to the caller unchanged", async () => {
    const message = "Could not read workspace settings at /x: Permission denied (os error 13)";
    const { transport } = recordingTransport(() => Promise.reject(message));
    const client = createCommandClient(transport);
    await expect(client.scanBuilds()).rejects.toBe(message);
    await expect(client.pickFolder()).rejects.toBe(message);
  });

  it.each([
    ["cancel", null, null],
    ["a path", "/home/me/code", "/home/me/code"],
    ["an empty text", "", ""],
    ["a list", ["/a"], null],
  ])("pickFolder answers %s", async (_case, answer, expected) => {
    const { calls, transport } = recordingTransport(async () => answer);
    expect(await createCommandClient(transport).pickFolder()).toBe(expected);
    expect(calls[0]).toStrictEqual({ command: SHELL.openDialog, args: { options: { directory: true, multiple: false } } });
  });

  it("asks for the version once and restarts through the shell", async () => {
    const { calls, transport } = recordingTransport(async (command) => (command === SHELL.appVersion ? "0.4.0" : null));
    const client = createCommandClient(transport);
    expect(await client.appVersion()).toBe("0.4.0");
    expect(await client.appVersion()).toBe("0.4.0");
    await client.restartApp();
    expect(calls.map((call) => call.command)).toStrictEqual([SHELL.appVersion, SHELL.restart]);
  });
});
