// The projects view and table in Chromium against the test host: rows joined from a real scan and
// the fake listing, file-system changes, the search box, work queues, health cells, per-row and
// bulk repository actions, column resizing and pins.
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible, keepScreenshot, openBrowser, openPage, type Browser, type OpenOptions } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { startHost, type Host, type HostOptions } from "./host";
import { closeMessages, dismissTokenDialog, projectRow, settled, visibleCount } from "./screen";

let browser: Browser;
let host: Host | undefined;
let page: Page | undefined;

beforeAll(async () => {
  browser = await openBrowser();
});

afterEach(async () => {
  if (page) await keepScreenshot(page);
  await page?.close();
  page = undefined;
  await host?.stop();
  host = undefined;
});

afterAll(async () => {
  await browser?.close();
});

const signedIn = (repositories: NonNullable<HostOptions["github"]>["repositories"]): HostOptions => ({
  token: "tok",
  github: { login: "octocat", tokens: ["tok"], repositories },
});

async function open(options: OpenOptions = {}): Promise<Page> {
  page = await openPage(browser, host!.url, options);
  await page.setViewportSize({ width: 1600, height: 1000 });
  return page;
}

/// Archived rows are drawn at 55 % opacity on purpose, below the contrast a full row keeps.
const DIMMED = ["tr.archived"];

const row = projectRow;
const count = visibleCount;

describe("rows", () => {
  it("joins a real scan with the fake listing and follows folders made and removed on disk", async () => {
    host = await startHost(
      signedIn([
        { name: "alpha", pushedAt: "2025-05-01T10:00:00Z", stargazerCount: 3, primaryLanguage: { name: "Rust", color: "#dea584" } },
        { name: "beta", pushedAt: "2025-04-01T10:00:00Z", description: "Notes app" },
        { name: "gamma", pushedAt: "2025-03-01T10:00:00Z", isPrivate: true },
      ]),
    );
    gitFixture(host.buildsDir, "alpha-work").commit().originOnGitHub("octocat", "alpha");
    plainFolder(host.buildsDir, "Beta");
    plainFolder(host.buildsDir, "solo");
    const current = await open();
    await settled(current);

    await expect.poll(() => count(current)).toBe("4 of 4");
    await row(current, "alpha").getByText("local + GitHub").waitFor();
    await row(current, "beta").getByText("local · no Git").waitFor();
    await row(current, "gamma").getByText("GitHub only").waitFor();
    await row(current, "solo").getByText("local · no Git").waitFor();
    // The folder Beta joined the repository beta by its name: one row, the description beside it.
    expect(await row(current, "beta").innerText()).toContain("Notes app");
    expect(await row(current, "gamma").getByRole("button", { name: "Check out gamma" }).isEnabled()).toBe(true);
    expect(await current.locator("tbody tr").evaluateAll((rows) => rows.map((r) => r.getAttribute("aria-label")))).toStrictEqual([
      "Open details for alpha",
      "Open details for beta",
      "Open details for gamma",
      "Open details for solo",
    ]);
    await expectAccessible(current);
    await keepScreenshot(current, "projects-full-table");

    mkdirSync(join(host.buildsDir, "delta"));
    await row(current, "delta").waitFor({ timeout: 30_000 });
    expect(await count(current)).toBe("5 of 5");
    rmSync(join(host.buildsDir, "solo"), { recursive: true });
    await row(current, "solo").waitFor({ state: "detached", timeout: 30_000 });
    expect(await count(current)).toBe("4 of 4");
  });

  it("shows the empty table without projects", async () => {
    host = await startHost();
    const current = await open();
    await settled(current);
    // Without a token the token dialog opens at start; the table stands behind it.
    await dismissTokenDialog(current);
    await current.getByText("No projects loaded — set a token and refresh.").waitFor();
    expect(await count(current)).toBe("0 of 0");
    expect(await current.getByRole("checkbox", { name: "Select all visible projects" }).isDisabled()).toBe(true);
    await expectAccessible(current);
    await keepScreenshot(current, "projects-empty-table");
  });
});

describe("search and work queues", () => {
  it("commits the search 150 ms after the last key and filters by a work queue", async () => {
    host = await startHost();
    gitFixture(host.buildsDir, "clean").commit();
    gitFixture(host.buildsDir, "messy").commit().write({ "scratch.txt": "new\n" });
    plainFolder(host.buildsDir, "plain");
    const current = await open();
    await settled(current);
    // Without a token the token dialog opens at start.
    await dismissTokenDialog(current);
    await expect.poll(() => count(current), { timeout: 30_000 }).toBe("3 of 3");

    const dirty = current.getByRole("button", { name: /^Dirty\s*1$/ });
    await dirty.click();
    expect(await count(current)).toBe("1 of 3");
    await row(current, "messy").waitFor();
    await current.getByText("Click the selected queue again to clear it.").waitFor();
    await dirty.click();
    expect(await count(current)).toBe("3 of 3");
    expect(await current.getByRole("button", { name: /^Unpushed\s*0$/ }).isDisabled()).toBe(true);
    expect(await current.getByRole("button", { name: /^Needs setup\s*3$/ }).isEnabled()).toBe(true);

    // The stored table preferences apply once the organization document is loaded (the filters
    // button shows then); typing before that would race the search box being rebuilt.
    await current.getByRole("button", { name: /^Filters/ }).waitFor();
    // The page's timers from here on run only when the test moves the clock (an installed clock
    // still runs on its own until paused, which made the 100 ms check race a busy machine).
    await current.clock.install();
    await current.clock.pauseAt(Date.now() + 1_000);
    const search = current.getByPlaceholder("Filter projects…");
    await search.fill("zzz");
    await current.clock.runFor(100);
    expect(await count(current)).toBe("3 of 3");
    await current.clock.runFor(60);
    await current.getByText("No projects match the filters.").waitFor();
    expect(await count(current)).toBe("0 of 3");
    await search.fill("MESS");
    await search.press("Enter");
    expect(await count(current)).toBe("1 of 3");
    // The clock belongs to the browser context that the next scenarios share.
    await current.clock.resume();
  });
});

describe("health", () => {
  it("shows ahead, detached and unborn repositories", async () => {
    host = await startHost();
    gitFixture(host.buildsDir, "ahead").commit().upstream(join(host.root, "ahead.git")).ahead(1);
    gitFixture(host.buildsDir, "loose").commit().detached();
    gitFixture(host.buildsDir, "fresh");
    const current = await open();
    await settled(current);
    await dismissTokenDialog(current);

    const ahead = row(current, "ahead");
    await ahead.getByText("↑1").hover();
    await current.getByRole("tooltip", { name: "1 unpushed commit" }).waitFor();
    expect(await ahead.innerText()).toContain("main");
    expect(await row(current, "loose").innerText()).toContain("detached");
    expect(await row(current, "fresh").innerText()).toContain("no commits");
    await current.getByRole("button", { name: /^Git problems\s*1$/ }).waitFor();
  });
});

describe("column resizing", () => {
  it("takes the pointer over the whole handle and never selects text while dragging", async () => {
    host = await startHost(signedIn([{ name: "open-tool" }, { name: "secret-tool" }]));
    const current = await open();
    await settled(current);
    await expect.poll(() => count(current)).toBe("2 of 2");

    const handle = current.getByRole("separator", { name: "Resize Project column" });
    const box = (await handle.boundingBox())!;
    // Every pixel of the 8 px handle, also the half over the next header cell, is the handle's.
    const owners = await current.evaluate(
      ({ left, top, height }) =>
        Array.from({ length: 8 }, (_, offset) => document.elementFromPoint(left + offset + 0.5, top + height / 2)?.getAttribute("aria-label") ?? null),
      { left: box.x, top: box.y, height: box.height },
    );
    expect(owners).toStrictEqual(Array(8).fill("Resize Project column"));

    // A drag from the right half, across the rows' text, resizes and selects nothing.
    const before = Number(await handle.getAttribute("aria-valuenow"));
    const start = box.x + 6.5;
    await current.mouse.move(start, box.y + box.height / 2);
    await current.mouse.down();
    await current.mouse.move(start + 60, box.y + 300, { steps: 8 });
    await current.mouse.up();
    await expect.poll(async () => Number(await handle.getAttribute("aria-valuenow")), { timeout: 10_000 }).toBe(before + 60);
    expect(await current.evaluate(() => getSelection()?.toString() ?? "")).toBe("");
    await expectAccessible(current);
  });
});

describe("repository actions", () => {
  it("changes visibility, asks before making a repository public, and resizes and pins", async () => {
    host = await startHost(
      signedIn([
        { name: "open-tool", pushedAt: "2025-05-01T10:00:00Z" },
        { name: "secret-tool", pushedAt: "2025-04-01T10:00:00Z", isPrivate: true },
        { name: "old-tool", pushedAt: "2025-03-01T10:00:00Z", isArchived: true },
      ]),
    );
    const current = await open();
    await settled(current);
    await expect.poll(() => count(current)).toBe("3 of 3");

    // The archived row is faded.
    expect(await row(current, "old-tool").evaluate((element) => getComputedStyle(element).opacity)).toBe("0.55");

    // Making a repository private is one click; the chip follows the answer.
    await row(current, "open-tool").getByRole("button", { name: "Make private open-tool" }).click();
    await row(current, "open-tool").getByText("private", { exact: true }).waitFor();
    const visibility = (await host.github.requests()).filter((request) => request.method === "PATCH");
    expect(visibility.map((request) => [request.path.replace(/^.*(?=\/repos\/)/, ""), JSON.parse(request.body)])).toStrictEqual([
      ["/repos/octocat/open-tool", { private: true }],
    ]);

    // Making one public asks first; cancelling sends nothing.
    await closeMessages(current);
    await row(current, "secret-tool").getByRole("button", { name: "Make public secret-tool" }).click();
    const dialog = current.getByRole("dialog", { name: "Make secret-tool public?" });
    await dialog.waitFor();
    await expectAccessible(current, { exclude: DIMMED });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect((await host.github.requests()).filter((request) => request.method === "PATCH")).toHaveLength(1);
    await row(current, "secret-tool").getByRole("button", { name: "Make public secret-tool" }).click();
    await current.getByRole("dialog").getByRole("button", { name: "Make public" }).click();
    await row(current, "secret-tool").getByText("public", { exact: true }).waitFor();

    // A column at its minimum stays there.
    const handle = current.getByRole("separator", { name: "Resize Language column" });
    for (let i = 0; i < 6; i += 1) await handle.press("ArrowLeft");
    expect(await handle.getAttribute("aria-valuenow")).toBe("90");
    await handle.press("ArrowLeft");
    expect(await handle.getAttribute("aria-valuenow")).toBe("90");

    // A pin is stored under the login's key.
    await row(current, "old-tool").getByRole("button", { name: "Pin old-tool" }).click();
    await row(current, "old-tool").getByRole("button", { name: "Unpin old-tool" }).waitFor();
    const stored = await current.evaluate(() => localStorage.getItem("quillbox.preferences.v1"));
    expect(JSON.parse(stored ?? "{}")).toStrictEqual({ "octocat/github:old-tool": { favorite: false, pinned: true } });
    expect(await current.locator("tbody tr").first().getAttribute("aria-label")).toBe("Open details for old-tool");

    // A selected row brings the bulk bar, which offers making private but not public.
    await row(current, "open-tool").getByRole("checkbox", { name: "Select open-tool" }).check();
    const bar = current.getByRole("toolbar", { name: "Bulk actions" });
    await bar.getByText("1 selected").waitFor();
    expect(await bar.getByRole("button", { name: "Make public" }).count()).toBe(0);
    await closeMessages(current);
    await expectAccessible(current, { exclude: DIMMED });
    await keepScreenshot(current, "projects-selected-row-bulk-bar");
  });
});
