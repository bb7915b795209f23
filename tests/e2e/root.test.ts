// The interface root in Chromium against the test host: the token bootstrap and dialog, scans on
// start-up, on file-system events and on window focus, the message bar and the application bar.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible, expectAccessibleWithKeyboardFocus, keepScreenshot, openBrowser, openPage, screenshotDir, type Browser } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { startHost, type Host, type HostOptions, type JournalEntry } from "./host";
import { settled as busyLineGone } from "./screen";

let browser: Browser;
let host: Host | undefined;
let page: Page | undefined;
const extraFolders: string[] = [];

// A browser per scenario: the host stops cleanly only once the browser's kept-alive connections
// to it are closed.
beforeEach(async () => {
  browser = await openBrowser();
});

afterEach(async () => {
  if (page) await keepScreenshot(page);
  page = undefined;
  await browser?.close();
  await host?.stop();
  host = undefined;
  for (const folder of extraFolders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

const named = (calls: JournalEntry[], name: string) => calls.filter((call) => call.name === name);
const count = async (name: string) => named(await host!.calls(), name).length;

/// Opens the host's page with `seed` written into the page's storage before its script runs.
async function openSeeded(url: string, seed: Record<string, string>): Promise<Page> {
  const opened = await browser.context.newPage();
  await opened.addInitScript(
    ({ origin, entries }) => {
      if (location.origin !== origin || sessionStorage.getItem("seeded")) return;
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      sessionStorage.setItem("seeded", "1");
    },
    { origin: new URL(url).origin, entries: seed },
  );
  await opened.goto(url + "/");
  return opened;
}

/// Waits until every start-up load has answered: the busy line is gone.
async function settled(current: Page): Promise<void> {
  await current.getByRole("heading", { name: "quillbox" }).waitFor();
  await busyLineGone(current);
}

async function openMenuEntry(current: Page, entry: string): Promise<void> {
  await current.getByRole("button", { name: "Open account menu" }).click();
  await current.getByRole("menuitem", { name: entry }).click();
}

/// Keeps a screenshot of the application bar alone.
async function keepBar(current: Page, name: string): Promise<void> {
  mkdirSync(screenshotDir(), { recursive: true });
  await current.locator("header").first().screenshot({ path: join(screenshotDir(), `${name}.png`) });
}

/// A workspace folder made before the host starts, so that making it raises no file-system event.
function prepareBuilds(setup: (folder: string) => void): string {
  const folder = mkdtempSync(join(tmpdir(), "quillbox-e2e-builds-"));
  extraFolders.push(folder);
  setup(folder);
  return folder;
}

const signedIn: HostOptions = { token: "tok", github: { login: "octocat", tokens: ["tok"] } };

async function start(options: HostOptions = {}): Promise<Host> {
  host = await startHost(options);
  return host;
}

async function rootId(): Promise<string> {
  const settings = (await host!.ipc("load_workspace_settings")).body as { defaultRootId: string };
  return settings.defaultRootId;
}

describe("token bootstrap and token dialog", () => {
  it("without a token checks access, opens the dialog by itself and continues locally", async () => {
    await start({ github: { login: "octocat", tokens: ["ghp_good"], repositories: [{ name: "alpha" }] } });
    await host!.hold("has_github_token");
    page = await openPage(browser, host!.url);
    const status = page.getByRole("status");
    await expect.poll(() => status.getAttribute("aria-label")).toContain("Checking GitHub access");
    // The label shows as the page asks; the call reaches the host a moment later.
    await expect.poll(() => host!.held()).toStrictEqual({ has_github_token: 1 });
    expect(await host!.release("has_github_token")).toBe(1);

    const dialog = page.getByRole("dialog", { name: "GitHub access token" });
    await dialog.waitFor();
    await expect.poll(() => dialog.getByLabel("Token").evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await dialog.getByText(/A token is optional for local project health/).isVisible()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Remove token" }).count()).toBe(0);
    await expectAccessible(page);
    await dialog.getByRole("button", { name: "Continue locally" }).click();
    await dialog.waitFor({ state: "hidden" });
    await settled(page);

    await page.getByRole("button", { name: "Open account menu" }).click();
    const menu = page.getByRole("menu");
    expect(await menu.getByText("Local mode").isVisible()).toBe(true);
    expect(await menu.getByText("GitHub access not configured").isVisible()).toBe(true);
    await expectAccessibleWithKeyboardFocus(page, menu);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "hidden" });
    expect(await count("fetch_all_repos")).toBe(0);
    await keepBar(page, "application-bar-local-mode");
  });

  it("moves a legacy token into the credential store and shows a refused token as the backend words it", async () => {
    await start({ github: { login: "octocat", tokens: ["tok"], repositories: [{ name: "alpha" }, { name: "beta" }] } });
    page = await openSeeded(host!.url, { "quillbox.token": JSON.stringify(" tok ") });
    await settled(page);

    expect((await host!.credentials()).token).toBe("tok");
    const storage = await page.evaluate(() => ({
      legacy: localStorage.getItem("quillbox.token"),
      cache: JSON.parse(localStorage.getItem("quillbox.cache") ?? "null"),
    }));
    expect(storage.legacy).toBeNull();
    expect(storage.cache.login).toBe("octocat");
    expect(storage.cache.repos.map((repo: { name: string }) => repo.name).sort()).toStrictEqual(["alpha", "beta"]);
    expect(await page.getByRole("dialog").count()).toBe(0);

    await openMenuEntry(page, "GitHub access token");
    const dialog = page.getByRole("dialog", { name: "GitHub access token" });
    await dialog.getByLabel("Token").fill("  ghp_refused  ");
    await dialog.getByLabel("Token").press("Enter");
    const alert = dialog.getByRole("alert");
    await alert.waitFor();
    const refusal = named(await host!.calls(), "save_github_token").at(-1)!;
    expect(refusal.arguments).toStrictEqual({ token: "ghp_refused" });
    expect(refusal.error).toMatch(/^GitHub authentication failed \(401[^)]*\): ./);
    expect(await alert.textContent()).toBe(refusal.error);
    expect((await host!.credentials()).token).toBe("tok");

    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "hidden" });
    await openMenuEntry(page, "GitHub access token");
    expect(await dialog.getByLabel("Token").inputValue()).toBe("");
    await dialog.getByRole("button", { name: "Cancel" }).click();
  });
});

describe("rows and the application bar signed in", () => {
  it("joins a real scan with the fake listing by explicit link, origin and folder name", async () => {
    await start({
      token: "tok",
      github: {
        login: "octocat",
        tokens: ["tok"],
        repositories: [{ name: "alpha" }, { name: "beta" }, { name: "gamma" }, { name: "delta", pushedAt: "" }],
      },
    });
    gitFixture(host!.buildsDir, "alpha-work").commit().originOnGitHub("octocat", "alpha");
    plainFolder(host!.buildsDir, "Beta");
    gitFixture(host!.buildsDir, "linked").commit();
    plainFolder(host!.buildsDir, "solo");
    const linked = await host!.ipc("set_project_link", {
      request: { owner: "octocat", local: { rootId: await rootId(), folder: "linked" }, repository: "gamma" },
    });
    expect(linked.status).toBe(200);

    page = await openPage(browser, host!.url);
    await settled(page);
    const rows = page.locator("tbody tr[data-row-id]");
    await expect.poll(() => rows.count()).toBe(5);
    const seen = await rows.evaluateAll((items) =>
      items.map((item) => [item.getAttribute("data-row-id"), item.getAttribute("aria-label"), (item as HTMLElement).innerText]),
    );
    const expected = [
      ["github:alpha", "alpha", "local + GitHub"],
      ["github:beta", "beta", "local · no Git"],
      ["github:gamma", "gamma", "local · no remote"],
      ["github:delta", "delta", "GitHub only"],
      [`local:${await rootId()}:solo`, "solo", "local · no Git"],
    ];
    // The table's default order is the latest push first; compare by row.
    expect(seen.map(([id]) => id).sort()).toStrictEqual(expected.map(([id]) => id).sort());
    for (const [id, name, status] of expected) {
      const [, label, text] = seen.find(([seenId]) => seenId === id)!;
      expect(label).toBe(`Open details for ${name}`);
      expect(text).toContain(status);
    }
    await page.getByRole("button", { name: "Open account menu" }).hover();
    await page.getByRole("tooltip", { name: "octocat menu" }).waitFor();
    await expectAccessible(page);
    await keepBar(page, "application-bar-signed-in");
  });
});

describe("scans", () => {
  it("scans once at start, then by delta, full rescan and overtaking events, ignoring older generations", async () => {
    const builds = prepareBuilds((folder) => {
      plainFolder(folder, "alpha");
      plainFolder(folder, "beta");
    });
    await start({ ...signedIn, env: { BUILDS_DIR: builds } });
    page = await openPage(browser, host!.url);
    await settled(page);
    const list = page.getByRole("treegrid", { name: "Projects table" });
    await list.getByText("beta").waitFor();
    expect(await count("scan_builds")).toBe(1);
    const root = await rootId();

    // A folder made on disk arrives as one delta for it.
    mkdirSync(join(builds, "gamma"));
    await list.getByText("gamma").waitFor({ timeout: 30_000 });
    const deltas = named(await host!.calls(), "scan_local_delta");
    expect(deltas.map((call) => call.arguments)).toStrictEqual([{ request: { changes: [{ rootId: root, folder: "gamma" }] } }]);
    expect(await count("scan_builds")).toBe(1);

    // An older generation than one already seen changes nothing; a full rescan is one scan.
    await host!.emit("local-fs-changed", { generation: 1_000, changes: [], fullRescan: true });
    await expect.poll(() => count("scan_builds")).toBe(2);
    await host!.emit("local-fs-changed", { generation: 999, changes: [], fullRescan: true });
    await host!.emit("local-fs-changed", { generation: 1_000, changes: [{ rootId: root, folder: "alpha" }], fullRescan: false });
    await expect.poll(() => count("scan_local_delta")).toBe(2);
    await settled(page);
    expect(await count("scan_builds")).toBe(2);

    // A full scan held back is overtaken by an event: its delta is merged while "scanning" stays
    // on, then exactly one more full scan follows (held too, so the busy line can be seen).
    await host!.hold("scan_builds", 2);
    await openMenuEntry(page, "Refresh projects");
    await expect.poll(() => count("scan_builds")).toBe(3);
    plainFolder(builds, "epsilon");
    await host!.emit("local-fs-changed", { generation: 1_001, changes: [{ rootId: root, folder: "epsilon" }], fullRescan: false });
    await list.getByText("epsilon").waitFor();
    await expect.poll(() => count("scan_builds")).toBe(4);
    expect(await page.getByRole("status").getAttribute("aria-label")).toContain("Scanning workspace folders");
    await expect.poll(() => host!.held()).toStrictEqual({ scan_builds: 2 });
    expect(await host!.release("scan_builds")).toBe(2);
    await settled(page);
    const calls = await host!.calls();
    const fulls = named(calls, "scan_builds");
    const overtaking = named(calls, "scan_local_delta").at(-1)!;
    // The backend begins the two released scans in either order: when it refuses the newest as
    // superseded (and the older one, dropped, succeeds), the page scans once more.
    const refused = fulls[3].error === "The local scan was superseded by a newer request";
    expect(fulls).toHaveLength(refused ? 5 : 4);
    expect(overtaking.start).toBeGreaterThan(fulls[2].start);
    expect(fulls[3].start).toBeGreaterThanOrEqual(overtaking.end!);
    if (refused) expect(fulls[4].start).toBeGreaterThanOrEqual(fulls[3].end!);
    expect(fulls.at(-1)!.ok).toBe(true);
    expect(await list.getByText("epsilon").isVisible()).toBe(true);
  });

  it("asks the revision on window focus and scans nothing when it is unchanged", async () => {
    const builds = prepareBuilds((folder) => plainFolder(folder, "alpha"));
    await start({ ...signedIn, env: { BUILDS_DIR: builds } });
    page = await openPage(browser, host!.url);
    await settled(page);
    expect(await count("workspace_revision")).toBe(0);
    // The poll runs one check at a time: a second check starts only after the first has ended.
    await expect
      .poll(async () => {
        await page!.evaluate(() => window.dispatchEvent(new Event("focus")));
        return count("workspace_revision");
      })
      .toBeGreaterThanOrEqual(2);
    expect(await count("scan_builds")).toBe(1);
  });
});

describe("message bar", () => {
  it("shows the recovery warning of a corrupt workspace.json and hides it after 6 s", async () => {
    const data = mkdtempSync(join(tmpdir(), "quillbox-e2e-data-"));
    extraFolders.push(data);
    mkdirSync(join(data, "com.tarvane.quillbox"), { recursive: true });
    writeFileSync(join(data, "com.tarvane.quillbox", "workspace.json"), "{ not json");
    await start({ ...signedIn, env: { XDG_DATA_HOME: data } });
    const warning = ((await host!.ipc("load_workspace_settings")).body as { warning: string | null }).warning;
    expect(warning).toBeTruthy();

    // The page's timers stand still until the test moves them.
    page = await browser.context.newPage();
    await page.clock.install({ time: new Date("2026-06-01T12:00:00Z") });
    await page.clock.pauseAt(new Date("2026-06-01T12:00:01Z"));
    await page.goto(host!.url + "/");
    const message = page.getByRole("alert").filter({ hasText: warning! });
    await message.waitFor();
    await settled(page);
    await page.clock.runFor(5_999);
    expect(await message.isVisible()).toBe(true);
    await keepScreenshot(page, "message-bar-warning");
    await page.clock.runFor(1);
    await message.waitFor({ state: "hidden" });
  });
});
