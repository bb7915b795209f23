// Every command of the page's contract, called once through the page's own command client in
// Chromium against the real backend, a fixture workspace and the fake GitHub; the shell's own calls
// and an emitted event as the page receives them.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot, openBrowser, openPage, type Browser } from "./browser";
import { clientCall, installClient, scanBuilds } from "./client";
import { gitFixture, plainFolder } from "./fixtures";
import { startHost, type Host } from "./host";
import { ANSWERS, localFsChanged, problems } from "./recordSchemas";

/// The contract: the 39 commands the page may call.
const COMMANDS = [
  "has_github_token", "save_github_token", "clear_github_token", "fetch_all_repos", "delete_repo", "set_archived",
  "set_private", "fetch_readme_html", "scan_builds", "scan_local_delta", "load_workspace_settings",
  "save_workspace_settings", "load_agent_tool_settings", "save_agent_tool_settings", "launch_project_agent",
  "workspace_revision", "scan_publish", "publish_repo", "initialize_git_repo", "checkout_repo", "open_local_folder",
  "open_project_terminal", "available_project_editors", "open_project_editor", "open_project_todo",
  "resolve_project_path", "open_system_trash", "trash_local_project", "read_local_readme_html", "open_external_url",
  "load_project_metadata", "save_project_metadata", "project_metadata_storage_status", "load_project_catalog",
  "set_project_link", "clear_project_link", "set_project_protection", "check_app_update", "install_app_update",
];

let browser: Browser;
let host: Host;
let page: Page;

/// Calls one wrapper of the page's client; an answer must fit the page's record for that wrapper.
async function call(wrapper: string, ...args: unknown[]): Promise<{ ok: boolean; value?: unknown; error?: string }> {
  const answer = await clientCall(page, wrapper, ...args);
  if (answer.ok && wrapper in ANSWERS)
    expect(problems(ANSWERS[wrapper as keyof typeof ANSWERS], answer.value, wrapper)).toStrictEqual([]);
  return answer;
}

async function value<T>(wrapper: string, ...args: unknown[]): Promise<T> {
  const answer = await call(wrapper, ...args);
  if (!answer.ok) throw new Error(`${wrapper} failed: ${answer.error}`);
  return answer.value as T;
}

beforeAll(async () => {
  host = await startHost({ token: "ghp_first" });
  const delta = gitFixture(host.root, "delta-source").readme("# Delta\n");
  await host.github.script({
    login: "octocat",
    tokens: ["ghp_first", "ghp_second"],
    repositories: [
      { name: "alpha", description: "The first", pushedAt: "2025-05-01T10:00:00Z", diskUsage: 12, readme: "<h1>Alpha</h1>" },
      { name: "beta", isPrivate: false },
      { name: "delta", from: delta.path, pushedAt: "2025-05-02T10:00:00Z" },
    ],
  });
  gitFixture(host.buildsDir, "alpha").readme("# Alpha\n\nLocal readme.\n").packageHomepage("https://alpha.example.com/").originOnGitHub("octocat", "alpha");
  gitFixture(host.buildsDir, "fresh").commit({ "main.c": "int main(void) { return 0; }\n" }, "Start");
  plainFolder(host.buildsDir, "plain");
  plainFolder(host.buildsDir, "trash-me");
  browser = await openBrowser();
  page = await openPage(browser, host.url);
  await installClient(page);
});

afterAll(async () => {
  if (page) await keepScreenshot(page, "every-command");
  await browser?.close();
  await host?.stop();
});

describe("the page's command client against the real backend", () => {
  it("answers every command of the contract once, as the backend does", async () => {
    const alpha = { rootId: "", folder: "alpha" };

    expect(await value("hasGithubToken")).toBe(true);
    const repos = await value<{ login: string; repos: { name: string; pushedAt: string; diskUsage: number }[] }>("fetchAllRepos");
    expect(repos.login).toBe("octocat");
    expect(repos.repos.map((repo) => repo.name).sort()).toStrictEqual(["alpha", "beta", "delta"]);
    expect(await value("fetchReadmeHtml", { owner: "octocat", name: "alpha" })).toContain("<h1>Alpha</h1>");
    expect(await value("setPrivate", { owner: "octocat", name: "beta", isPrivate: true })).toBeNull();
    expect(await value("setArchived", { owner: "octocat", name: "beta", archived: true })).toBeNull();
    expect(await value("deleteRepo", { owner: "octocat", name: "beta" })).toBeNull();
    const changes = (await host.github.requests()).filter((request) => request.path === "/repos/octocat/beta");
    expect(changes.map((request) => [request.method, request.body])).toStrictEqual([
      ["PATCH", JSON.stringify({ private: true })],
      ["PATCH", JSON.stringify({ archived: true })],
      ["DELETE", ""],
    ]);

    const scan = await scanBuilds<{ roots: { id: string }[]; revision: string; entries: { folder: string; isGit: boolean }[] }>(page);
    expect(problems(ANSWERS.scanBuilds, scan, "scanBuilds")).toStrictEqual([]);
    alpha.rootId = scan.roots[0].id;
    expect(scan.entries.map((entry) => entry.folder).sort()).toStrictEqual(["alpha", "fresh", "plain", "trash-me"]);
    const delta = await value<{ upserts: { folder: string }[] }>("scanLocalDelta", { changes: [alpha] });
    expect(delta.upserts.map((entry) => entry.folder)).toStrictEqual(["alpha"]);
    expect(await value("workspaceRevision")).toMatch(/^[0-9a-f]{16}$/);

    const settings = await value<{ roots: { path: string }[] }>("loadWorkspaceSettings");
    expect(settings.roots.map((root) => root.path)).toStrictEqual([host.buildsDir]);
    expect(await value("saveWorkspaceSettings", settings)).toMatchObject({ roots: settings.roots });

    const tools = await value<{ settings: unknown; todoEditors: { id: string }[] }>("loadAgentToolSettings");
    expect(await value("saveAgentToolSettings", tools.settings)).toMatchObject({ settings: tools.settings });
    expect(await value("launchProjectAgent", { local: alpha, agent: "claude", action: "picker" })).toMatchObject({
      action: "picker", agentLabel: "Claude", terminalLabel: "GNOME Terminal",
    });
    await expect.poll(() => host.launches("gnome-terminal").at(-1)?.args.join(" ") ?? "").toContain("claude");

    const review = await value<{ snapshot: string; findings: unknown[] }>("scanPublish", { rootId: alpha.rootId, folder: "fresh" });
    expect(review.findings).toStrictEqual([]);
    const published = await value<{ ok: boolean; url: string }>("publishRepo", {
      rootId: alpha.rootId, folder: "fresh", name: "fresh", description: "", isPrivate: true,
      useExistingRepository: false, overrideRisks: false, scanSnapshot: review.snapshot,
    });
    expect(published).toMatchObject({ ok: true, url: "https://github.com/octocat/fresh" });
    expect(await value("initializeGitRepo", { rootId: alpha.rootId, folder: "plain" })).toBeTruthy();
    expect(existsSync(join(host.buildsDir, "plain", ".git"))).toBe(true);
    expect(await value<string>("checkoutRepo", { owner: "octocat", name: "delta" })).toMatch(/delta$/);
    expect(readFileSync(join(host.buildsDir, "delta", "README.md"), "utf8")).toBe("# Delta\n");

    expect(await value("openLocalFolder", alpha)).toBeNull();
    // Programs are started without waiting for them: look until the stand-in has written its record.
    await expect.poll(() => host.launches("xdg-open").at(-1)?.args).toStrictEqual([join(host.buildsDir, "alpha")]);
    expect(await value("openProjectTerminal", alpha)).toBeNull();
    await expect.poll(() => host.launches("gnome-terminal").at(-1)?.args ?? []).toContain(join(host.buildsDir, "alpha"));
    const editors = await value<{ id: string }[]>("availableProjectEditors");
    expect(editors.map((editor) => editor.id)).toContain("vscode");
    expect(await value("openProjectEditor", { local: alpha, editor: "vscode" })).toBeNull();
    await expect.poll(() => host.launches("code").at(-1)?.args ?? []).toContain(join(host.buildsDir, "alpha"));
    expect(tools.todoEditors.map((editor) => editor.id)).toContain("vscode");
    expect(await value("openProjectTodo", { local: alpha, editor: "vscode" })).toMatchObject({ created: true });
    expect(readFileSync(join(host.buildsDir, "alpha", "TODO.md"), "utf8")).toBe("# TODO\n\n");
    await expect.poll(() => host.launches("code").at(-1)?.args ?? []).toContain(join(host.buildsDir, "alpha", "TODO.md"));
    expect(await value("resolveProjectPath", alpha)).toBe(join(host.buildsDir, "alpha"));
    expect(await value("openSystemTrash")).toBeNull();
    expect(await value("trashLocalProject", { rootId: alpha.rootId, folder: "trash-me" })).toBeNull();
    expect(existsSync(join(host.buildsDir, "trash-me"))).toBe(false);
    expect(await value("readLocalReadmeHtml", alpha)).toContain("Local readme.");
    expect(await value("openExternalUrl", { url: "https://example.com/page" })).toBeNull();
    await expect.poll(() => host.launches("xdg-open").at(-1)?.args).toStrictEqual(["https://example.com/page"]);

    const store = await value("loadProjectMetadata");
    expect(await value("saveProjectMetadata", store)).toBeTruthy();
    expect(await value("projectMetadataStorageStatus")).toBeTruthy();
    expect(await value("loadProjectCatalog")).toMatchObject({ schemaVersion: expect.any(Number) });
    expect(await value("setProjectLink", { owner: "octocat", local: alpha, repository: "alpha" })).toBeTruthy();
    expect(await value("clearProjectLink", { owner: "octocat", local: alpha, repository: null })).toBeTruthy();
    expect(await value("setProjectProtection", { local: alpha, github: null, isProtected: true, reason: "keep" })).toBeTruthy();

    expect(await value("checkForUpdate")).toStrictEqual({ channelStatus: "notPublished", update: null });
    const install = await call("installUpdate", { expectedVersion: "0.5.0" });
    expect(install.ok).toBe(false);

    expect(await value("saveGithubToken", "  ghp_second \n")).toBe("octocat");
    expect((await host.credentials()).token).toBe("ghp_second");
    expect(await value("clearGithubToken")).toBeNull();
    expect((await host.credentials()).token).toBeNull();

    // The root's own calls (a scan after the file-system events above) may still be running.
    await expect.poll(async () => (await host.calls()).every((entry) => entry.end !== null), { timeout: 30_000 }).toBe(true);
    const journal = await host.calls();
    const commands = journal.map((entry) => entry.name).filter((name) => !name.startsWith("shell:"));
    // The interface root makes calls of its own (its start-up loads, scans after file-system
    // events), so a command may appear more than once; every one of the contract must appear.
    expect([...new Set(commands)].sort()).toStrictEqual([...COMMANDS].sort());
    for (const entry of journal) {
      expect(entry.end).toBeGreaterThanOrEqual(entry.start);
      expect(entry.ok === true || typeof entry.error === "string").toBe(true);
    }
  });

  it("answers the shell's calls as the desktop shell does", async () => {
    expect(await value("appVersion")).toBe("0.4.0");
    await host.pickFolder(["/tmp/chosen", null]);
    expect(await value("pickFolder")).toBe("/tmp/chosen");
    expect(await value("pickFolder")).toBeNull();
    expect(await value("pickFolder")).toBeNull();
    expect(await host.pickerRequests()).toStrictEqual(Array(3).fill({ directory: true, multiple: false }));
    expect(await value("restartApp")).toBeNull();
    expect(await host.restarts()).toBe(1);
    const unknown = await call("invokeCommand", "no_such_command", {});
    expect(unknown).toStrictEqual({ ok: false, error: "Command no_such_command not found" });
  });

  it("delivers an emitted event to a listener", async () => {
    await page.evaluate(async () => {
      const w = window as unknown as { quillbox: { listenLocalFsChanged(h: (e: unknown) => void): Promise<unknown> }; quillboxEvents: unknown[] };
      await w.quillbox.listenLocalFsChanged((event) => w.quillboxEvents.push(event));
    });
    const payload = { generation: 1, changes: [], fullRescan: true };
    await host.emit("local-fs-changed", payload);
    await page.waitForFunction(() => (window as unknown as { quillboxEvents: unknown[] }).quillboxEvents.length > 0);
    const received = await page.evaluate(() => (window as unknown as { quillboxEvents: unknown[] }).quillboxEvents);
    expect(received).toMatchObject([{ event: "local-fs-changed", payload }]);
    expect(problems(localFsChanged, (received[0] as { payload: unknown }).payload)).toStrictEqual([]);
  });

  it("holds a command while others answer, and fails the credential store on demand", async () => {
    await host.hold("workspace_revision");
    const held = page.evaluate(() =>
      (window as unknown as { quillbox: { workspaceRevision(): Promise<string> } }).quillbox.workspaceRevision(),
    );
    const pending = async () =>
      (await host.calls()).filter((entry) => entry.name === "workspace_revision" && entry.end === null);
    await expect.poll(() => host.held()).toStrictEqual({ workspace_revision: 1 });
    await host.credentials({ read: "unavailable", message: "No keyring here" });
    const token = await call("hasGithubToken");
    expect(token.ok).toBe(false);
    expect(token.error).toContain("No keyring here");
    // The other call was answered while the held one still waited.
    expect(await pending()).toHaveLength(1);
    expect(await host.release("workspace_revision")).toBe(1);
    expect(await held).toMatch(/^[0-9a-f]{16}$/);
    expect(await host.held()).toStrictEqual({});
    expect(await pending()).toHaveLength(0);
    await host.credentials({ read: null });
    expect(await value("hasGithubToken")).toBe(false);
  });

  it("answers with the fake GitHub's scripted failures and refuses a token it does not accept", async () => {
    await host.credentials({ token: "ghp_first" });
    await host.github.script({
      routes: [{ method: "GET", path: "/repos/octocat/alpha/readme", status: 500, body: { message: "README service down" } }],
    });
    const readme = await call("fetchReadmeHtml", { owner: "octocat", name: "alpha" });
    expect(readme.ok).toBe(false);
    expect(readme.error).toContain("README service down");
    const refused = await call("saveGithubToken", "ghp_unknown");
    expect(refused.ok).toBe(false);
    expect((await host.credentials()).token).toBe("ghp_first");
    const asked = (await host.github.requests()).filter((request) => request.path === "/user").at(-1);
    expect(asked?.headers.authorization).toBe("Bearer ghp_unknown");
  });
});
