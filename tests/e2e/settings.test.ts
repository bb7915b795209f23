// The settings view in Chromium against the test host: developer-tool settings saved through the
// backend's validation, workspace roots added with the scripted folder picker and shown failing
// once removed on disk, and the update card through a release signed at run time.
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot, openPage } from "./browser";
import { plainFolder } from "./fixtures";
import { startHost, type GithubScript, type HostOptions, type JournalEntry } from "./host";
import { makeReleaseKey, type ReleaseKey } from "./release";
import { closeMessages, projectRow, screenScenarios, settled } from "./screen";

const scenario = screenScenarios();
let key: ReleaseKey;

beforeAll(() => {
  key = makeReleaseKey();
});

afterAll(() => {
  key?.remove();
});

const host = () => scenario.host!;
const github = (script: GithubScript = {}): HostOptions["github"] => ({ login: "octocat", tokens: ["tok"], ...script });
const appData = () => join(host().dataDir, "com.tarvane.quillbox");
const lastCall = async (name: string): Promise<JournalEntry> => (await host().calls()).filter((call) => call.name === name).at(-1)!;

/// The text of a file of the application data, or null while it does not exist.
function dataFile(name: string): string | null {
  const file = join(appData(), name);
  return existsSync(file) ? readFileSync(file, "utf8") : null;
}

/// An install path holding "old program" and a release 0.5.0 of `packageContent` signed as `signedContent`.
function release(packageContent: string, signedContent: string, pieces = 4): { program: string; script: GithubScript } {
  const program = join(scenario.scratch(), "quillbox");
  writeFileSync(program, "old program\n");
  chmodSync(program, 0o755);
  return {
    program,
    script: {
      release: {
        version: "0.5.0",
        notes: "Faster scans\n  Clearer update progress",
        pubDate: "2025-06-01T09:05:07Z",
        package: Buffer.from(packageContent).toString("base64"),
        signature: key.sign(signedContent),
        pieces,
        pieceDelayMs: 400,
      },
    },
  };
}

async function openSettings(options: HostOptions): Promise<Page> {
  scenario.host = await startHost({ token: "tok", ...options });
  const page = (scenario.page = await openPage(scenario.browser, scenario.host.url));
  // The view scrolls inside the window: a tall window keeps every card in the screenshots.
  await page.setViewportSize({ width: 1440, height: 2400 });
  await settled(page);
  await page.getByRole("button", { name: "Open account menu" }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
  return page;
}

const updates = (current: Page) => current.getByRole("region", { name: "Quillbox updates" });
const updateChip = (current: Page, label: string) => updates(current).locator(".MuiChip-root", { hasText: label });

/// Chooses "Refresh projects" once it takes the click. A scan the watcher starts in between turns
/// the entry off, and the menu then stays open over the page: it is closed and asked again.
async function refreshProjects(current: Page): Promise<void> {
  const menu = current.getByRole("menu");
  await expect
    .poll(async () => {
      await settled(current);
      await current.getByRole("button", { name: "Open account menu" }).click();
      await current.getByRole("menuitem", { name: "Refresh projects" }).click();
      const taken = await menu.waitFor({ state: "detached", timeout: 3_000 }).then(
        () => true,
        () => false,
      );
      if (!taken) {
        await current.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
      }
      return taken;
    }, { timeout: 60_000 })
    .toBe(true);
}

/// The tooltip of a button, shown also while the button is disabled (it keeps the pointer).
async function tooltipOf(current: Page, button: Locator): Promise<string> {
  await button.hover();
  const tip = current.getByRole("tooltip");
  await tip.waitFor();
  const text = await tip.innerText();
  await current.mouse.move(0, 0);
  await tip.waitFor({ state: "hidden" });
  return text;
}

describe("developer tools", () => {
  it("shows the backend's quoting message, saves the fixed parameters, and an unsaved draft blocks installing", async () => {
    const { script } = release("new program\n", "new program\n");
    const current = await openSettings({ github: github(script), updateKey: key.publicKey });
    await updateChip(current, "Update available").waitFor();
    const tools = current.getByRole("region", { name: "Developer tools" });
    const install = updates(current).getByRole("button", { name: "Download & restart…" });
    const save = tools.getByRole("button", { name: "Save tool settings" });
    const claude = tools.getByLabel("Claude parameters");
    expect(await save.isEnabled()).toBe(false);
    expect(await install.isEnabled()).toBe(true);
    const before = dataFile("agent-tools.json");

    await claude.fill('"abc');
    expect(await save.isEnabled()).toBe(true);
    expect(await install.isEnabled()).toBe(false);
    expect(await tooltipOf(current, install)).toBe("Finish the active app operation before installing an update");
    await save.click();
    const cardError = tools.getByRole("alert").filter({ hasText: "quoting" });
    await cardError.waitFor();
    const refusal = await lastCall("save_agent_tool_settings");
    expect(refusal.ok).toBe(false);
    expect(await cardError.innerText()).toBe(refusal.error);
    expect(dataFile("agent-tools.json")).toBe(before);
    // The draft is kept for fixing; it still blocks the download.
    expect(await claude.inputValue()).toBe('"abc');
    expect(await install.isEnabled()).toBe(false);

    await claude.fill('--permission-mode "plan mode"');
    await save.click();
    const saved = current.getByRole("alert").filter({ hasText: "Developer tool settings saved" });
    await saved.waitFor();
    const stored = JSON.parse(dataFile("agent-tools.json")!);
    expect(stored.claudeArgs).toBe('--permission-mode "plan mode"');
    expect((await lastCall("save_agent_tool_settings")).arguments).toMatchObject({
      settings: { claudeArgs: '--permission-mode "plan mode"' },
    });
    expect(await cardError.count()).toBe(0);
    await expect.poll(() => install.isEnabled()).toBe(true);
    expect(await save.isEnabled()).toBe(false);
    expect(await tooltipOf(current, install)).toBe("Review and confirm the download, installation, and restart");

    await saved.getByRole("button", { name: "Close" }).click();
    await saved.waitFor({ state: "hidden" });
    await expectAccessible(current);
    await keepScreenshot(current, "settings-view");
  });
});

describe("workspace folders", () => {
  it("adds a second root through the folder picker, refuses it twice and shows it failing once removed on disk", async () => {
    const side = join(scenario.scratch(), "side-projects");
    plainFolder(side, "zeta");
    const current = await openSettings({ github: github() });
    await host().pickFolder([side, side]);
    const card = current.getByRole("region", { name: "Workspace folders" });

    await card.getByRole("button", { name: "Manage workspaces" }).click();
    const dialog = current.getByRole("dialog", { name: "Workspace folders" });
    await dialog.getByRole("button", { name: "Add workspace" }).click();
    const labels = dialog.getByLabel("Label");
    await expect.poll(() => labels.count()).toBe(2);
    expect(await labels.nth(1).inputValue()).toBe("side-projects");
    expect(await dialog.getByText(side, { exact: true }).isVisible()).toBe(true);
    expect(await host().pickerRequests()).toStrictEqual([{ directory: true, multiple: false }]);
    await expectAccessible(current);
    await keepScreenshot(current, "workspace-folders-dialog");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "hidden" });

    const stored = JSON.parse(dataFile("workspace.json")!);
    expect(stored.roots.map((root: { label: string; path: string }) => [root.label, root.path])).toStrictEqual([
      [basename(host().buildsDir), host().buildsDir],
      ["side-projects", side],
    ]);
    expect(stored.defaultRootId).toBe(stored.roots[0].id);
    await card.getByText(side, { exact: true }).waitFor();

    // The same folder again is refused in the dialog, before the backend is asked.
    await card.getByRole("button", { name: "Manage workspaces" }).click();
    await dialog.getByRole("button", { name: "Add workspace" }).click();
    await dialog.getByRole("alert").filter({ hasText: "That workspace is already monitored." }).waitFor();
    expect(await dialog.getByLabel("Label").count()).toBe(2);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "hidden" });

    await current.getByRole("button", { name: "Projects" }).click();
    await projectRow(current, "zeta").waitFor();
    await closeMessages(current);

    // Removed on disk: the next full scan reports the root, the card and the account menu show it.
    rmSync(side, { recursive: true, force: true });
    await refreshProjects(current);
    await projectRow(current, "zeta").waitFor({ state: "detached" });
    await settled(current);
    await current.getByRole("button", { name: "Open account menu" }).click();
    const entry = current.getByRole("menuitem", { name: /Workspace folders/ });
    await expect.poll(() => entry.innerText()).toContain("1 unavailable");
    await current.getByRole("menuitem", { name: "Settings" }).click();
    const scan = (await host().ipc("scan_builds")).body as { rootErrors: { rootId: string; message: string }[] };
    expect(scan.rootErrors).toHaveLength(1);
    expect(scan.rootErrors[0].rootId).toBe(stored.roots[1].id);
    const failing = card.locator(`[data-root-id="${stored.roots[1].id}"]`);
    await failing.getByText(scan.rootErrors[0].message, { exact: true }).waitFor();
    expect(await card.locator(`[data-root-id="${stored.roots[0].id}"]`).getByText(scan.rootErrors[0].message).count()).toBe(0);
    await keepScreenshot(current, "settings-root-unavailable");
  });
});

describe("application updates", () => {
  it("offers a signed 0.5.0 with its notes, installs it with progress and restarts once", async () => {
    const content = "new program, version 0.5.0\n".repeat(4096);
    const { program, script } = release(content, content, 8);
    const current = await openSettings({ github: github(script), updateKey: key.publicKey, installPath: program });
    const section = updates(current);
    await updateChip(current, "Update available").waitFor();
    expect(await section.innerText()).toContain("What's new in 0.5.0");
    expect(await section.getByText("2025-06-01 9:05:07.0 +00:00:00").isVisible()).toBe(true);
    expect(await section.getByText(/^Faster scans\n {2}Clearer update progress$/).isVisible()).toBe(true);
    expect(await section.getByText("Current version").locator("xpath=..").innerText()).toContain("0.4.0");
    await expectAccessible(current);
    await keepScreenshot(current, "update-available");

    await section.getByRole("button", { name: "Download & restart…" }).click();
    const confirm = current.getByRole("dialog", { name: "Download and restart Quillbox?" });
    expect(await confirm.innerText()).toContain("Quillbox will download and install version 0.5.0, then restart.");
    await expectAccessible(current);
    await confirm.getByRole("button", { name: "Download, install & restart" }).click();

    const progressText = section.getByText(/^\d+(\.\d)? KB of \d+(\.\d)? KB · \d+%$/);
    await progressText.waitFor();
    // The bar and the text show one state: read both in one step, between two events.
    const shown = await section.getByRole("progressbar", { name: "Download progress" }).evaluate((bar) => ({
      value: bar.getAttribute("aria-valuenow"),
      text: bar.nextElementSibling?.textContent ?? "",
    }));
    expect(shown.text.endsWith(` · ${shown.value}%`), JSON.stringify(shown)).toBe(true);
    // Navigation is locked while the update runs.
    expect(await current.getByRole("button", { name: "Projects" }).isDisabled()).toBe(true);
    await keepScreenshot(current, "update-downloading");

    await expect.poll(() => host().restarts(), { timeout: 30_000 }).toBe(1);
    await updateChip(current, "Restarting").waitFor();
    expect(readFileSync(program, "utf8")).toBe(content);
    expect((await lastCall("install_app_update")).arguments).toStrictEqual({ request: { expectedVersion: "0.5.0" } });
    await keepScreenshot(current, "update-restarting");
    expect(await host().restarts()).toBe(1);
  });

  it("refuses a tampered release with the backend's message and leaves the installed file as it was", async () => {
    const { program, script } = release("tampered program\n", "new program\n");
    const current = await openSettings({ github: github(script), updateKey: key.publicKey, installPath: program });
    const section = updates(current);
    await section.getByRole("button", { name: "Download & restart…" }).click();
    await current.getByRole("button", { name: "Download, install & restart" }).click();
    await updateChip(current, "Update error").waitFor();
    const refusal = await lastCall("install_app_update");
    expect(refusal.error).toMatch(/^Could not install the Quillbox update: /);
    expect(await section.getByRole("alert").innerText()).toBe(refusal.error);
    expect(readFileSync(program, "utf8")).toBe("old program\n");
    expect(await host().restarts()).toBe(0);
    // The offer stays, so the download can be tried again.
    expect(await section.getByRole("button", { name: "Download & restart…" }).isVisible()).toBe(true);
    await expectAccessible(current);
    await keepScreenshot(current, "update-refused");
  });

  it("asks for access to a hidden update repository, then reports a channel without a manifest", async () => {
    const current = await openSettings({
      github: github({ routes: [{ method: "GET", path: "/repos/kelvarin/quillbox", status: 404, body: { message: "Not Found" } }] }),
    });
    const section = updates(current);
    await updateChip(current, "Update access required").waitFor();
    expect(await section.getByText("Access required", { exact: true }).isVisible()).toBe(true);
    const alert = section.getByRole("alert");
    expect(await alert.innerText()).toContain(
      "The saved GitHub token cannot read Quillbox's private update channel. Update its repository access to include kelvarin/quillbox with Contents: read, then check again.",
    );
    await expectAccessible(current);
    await keepScreenshot(current, "update-permission-required");
    await alert.getByRole("button", { name: "Manage token" }).click();
    const tokenDialog = current.getByRole("dialog", { name: "GitHub access token" });
    await tokenDialog.waitFor();
    await tokenDialog.getByRole("button", { name: "Cancel" }).click();
    await tokenDialog.waitFor({ state: "hidden" });

    // The repository becomes visible; it has no manifest on its branch.
    await host().github.script({ routes: [] });
    await section.getByRole("button", { name: "Check for updates" }).click();
    await updateChip(current, "No published release").waitFor();
    expect(await section.getByText("No release yet", { exact: true }).isVisible()).toBe(true);
    expect(await section.getByRole("alert").innerText()).toBe(
      "No signed updater release has been published yet. Quillbox will check this channel again automatically after a release becomes available.",
    );
    expect(await section.getByText(/^Last checked /).isVisible()).toBe(true);
    await keepScreenshot(current, "update-not-published");
  });
});
