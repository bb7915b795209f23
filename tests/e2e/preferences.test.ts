// Table preferences, saved views, the destructive confirmations and the activity history in
// Chromium against the test host: what survives a reload under the login's key, what a corrupt
// stored value becomes, moving a folder into the desktop Trash, deleting repositories with one
// refusal, and the history's order and its "Open Trash".
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import type { HostOptions } from "./host";
import { closeMessages, messageShown, projectRow, screenScenarios, visibleCount } from "./screen";

const scenarios = screenScenarios();

const LOGIN = "Dev-One";
/// The login trimmed and lower-cased.
const KEY = "quillbox.table-preferences.v1.dev-one";

const signedIn = (repositories: NonNullable<HostOptions["github"]>["repositories"], extra: Partial<HostOptions> = {}): HostOptions => ({
  token: "tok",
  github: { login: LOGIN, tokens: ["tok"], repositories },
  ...extra,
});

const REPOSITORIES = [
  { name: "alpha", stargazerCount: 1, diskUsage: 300, pushedAt: "2025-05-01T10:00:00Z" },
  { name: "beta", stargazerCount: 9, diskUsage: 100, pushedAt: "2025-04-01T10:00:00Z" },
  { name: "gamma", stargazerCount: 4, diskUsage: 200, pushedAt: "2025-03-01T10:00:00Z" },
];

const stored = (current: Page) => current.evaluate((key) => localStorage.getItem(key), KEY);
const storedDocument = async (current: Page) => JSON.parse((await stored(current)) ?? "null");
const rowOrder = (current: Page) =>
  current.locator("tbody tr").evaluateAll((rows) => rows.map((row) => row.getAttribute("aria-label")?.replace("Open details for ", "")));

/// The tooltip of a control, shown by hovering the element that carries it; a row redrawn under the
/// pointer drops the hover, so it is tried again until the text shows.
async function expectTooltip(current: Page, hovered: ReturnType<Page["locator"]>, text: string): Promise<void> {
  await expect
    .poll(
      async () => {
        await current.mouse.move(0, 0);
        await hovered.hover();
        return current.getByRole("tooltip").innerText({ timeout: 2_000 }).catch(() => "");
      },
      { timeout: 30_000 },
    )
    .toBe(text);
  await current.mouse.move(0, 0);
  await current.getByRole("tooltip").waitFor({ state: "hidden" });
}

describe("table preferences", () => {
  it("keeps the sort, a hidden column and a default view with an uncommitted search under the login's key", async () => {
    await scenarios.start(signedIn(REPOSITORIES));
    let current = await scenarios.openProjects();
    await expect.poll(() => visibleCount(current)).toBe("3 of 3");

    await current.getByRole("columnheader", { name: "Stars" }).getByRole("button").click();
    await current.getByRole("button", { name: "Customize table columns" }).click();
    const popover = current.getByRole("presentation").filter({ hasText: "Table layout" });
    await popover.getByRole("checkbox", { name: "Hide Size column" }).click();
    await popover.getByRole("checkbox", { name: "Show Size column" }).waitFor();
    expect(await popover.getByRole("checkbox", { name: "Hide Project column" }).isDisabled()).toBe(true);
    await expectAccessible(current);
    await keepScreenshot(current, "preferences-layout-popover");
    // The pointer leaves the box it clicked, whose tooltip Escape would close first: once it has
    // gone, one Escape closes the popover.
    await current.mouse.move(0, 0);
    await current.getByRole("tooltip").waitFor({ state: "hidden" });
    await current.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });

    await expect.poll(async () => (await storedDocument(current))?.activeState?.sort).toBe("stars");
    expect((await storedDocument(current)).activeState.layout.hiddenColumns).toStrictEqual(["size"]);
    expect(await current.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("quillbox.table-preferences")))).toStrictEqual([KEY]);

    current = await scenarios.reopenProjects();
    await expect.poll(() => rowOrder(current)).toStrictEqual(["beta", "gamma", "alpha"]);
    expect(await current.getByRole("columnheader", { name: "Size" }).count()).toBe(0);
    await current.getByRole("columnheader", { name: "Stars" }).waitFor();

    // The search's own commit waits 150 ms; with the clock held, the typed text stays uncommitted.
    await current.clock.install();
    await current.clock.pauseAt(Date.now() + 60_000);
    await current.getByPlaceholder("Filter projects…").fill("gam");
    expect(await visibleCount(current)).toBe("3 of 3");
    await current.getByRole("button", { name: "Save new view" }).click();
    const save = current.getByRole("dialog", { name: "Save current view" });
    await save.getByRole("textbox", { name: "View name" }).fill("  Gamma only  ");
    await save.getByRole("textbox", { name: "View name" }).press("Enter");
    // The dialog's closing transition runs on the held clock.
    await current.clock.resume();
    await save.waitFor({ state: "detached" });
    await current.getByRole("button", { name: "Set default view" }).click();
    await current.getByRole("button", { name: "Clear default view" }).waitFor();
    const document = await storedDocument(current);
    expect(document.views).toHaveLength(1);
    expect(document.views[0]).toMatchObject({ name: "Gamma only", state: { search: "gam", sort: "stars" } });
    expect(document.defaultViewId).toBe(document.views[0].id);
    // Back to "Current view" with everything shown: the default view must bring the search back.
    await current.getByRole("combobox", { name: "Saved view" }).click();
    await current.getByRole("option", { name: "Current view" }).click();
    await current.getByPlaceholder("Filter projects…").fill("");
    await current.getByPlaceholder("Filter projects…").press("Enter");
    await expect.poll(async () => (await storedDocument(current)).activeState.search).toBe("");

    current = await scenarios.reopenProjects();
    await expect.poll(() => visibleCount(current)).toBe("1 of 3");
    expect(await current.getByRole("combobox", { name: "Saved view" }).innerText()).toBe("Gamma only");
    expect(await current.getByPlaceholder("Filter projects…").inputValue()).toBe("gam");
    await projectRow(current, "gamma").waitFor();
  });

  it("keeps the table as left on a return from statistics, re-applies a view chosen again and a sort key's own direction", async () => {
    await scenarios.start(signedIn(REPOSITORIES));
    const current = await scenarios.openProjects();
    await expect.poll(() => visibleCount(current), { timeout: 10_000 }).toBe("3 of 3");
    const search = current.getByPlaceholder("Filter projects…");
    const picker = current.getByRole("combobox", { name: "Saved view" });
    const choose = async (combobox: ReturnType<Page["getByRole"]>, option: string | RegExp) => {
      await combobox.click();
      await current.getByRole("listbox").getByRole("option", { name: option }).click();
      await current.getByRole("listbox").waitFor({ state: "detached" });
    };
    const commitSearch = async (text: string) => {
      await search.fill(text);
      await search.press("Enter");
    };

    // A default view searching "gam", sorted by stars.
    await current.getByRole("columnheader", { name: "Stars" }).getByRole("button").click();
    await commitSearch("gam");
    await current.getByRole("button", { name: "Save new view" }).click();
    const save = current.getByRole("dialog", { name: "Save current view" });
    await current.keyboard.type("Gamma only");
    await current.keyboard.press("Enter");
    await save.waitFor({ state: "detached" });
    await current.getByRole("button", { name: "Set default view" }).click();
    await current.getByRole("button", { name: "Clear default view" }).waitFor();

    // The user leaves the view, shows everything and sorts by name.
    await choose(picker, "Current view");
    await commitSearch("");
    await choose(current.getByRole("combobox", { name: "Sort" }), "Name");
    await expect.poll(() => rowOrder(current), { timeout: 10_000 }).toStrictEqual(["alpha", "beta", "gamma"]);

    // To the statistics and back: the table is as the user left it, without the selection.
    const selectAlpha = current.getByRole("checkbox", { name: "Select alpha" });
    await selectAlpha.check();
    await current.getByRole("button", { name: "Open account menu" }).click();
    await current.getByRole("menuitem", { name: "Statistics" }).click();
    await current.getByRole("heading", { name: "Statistics", level: 1 }).waitFor();
    await current.getByRole("button", { name: "Projects" }).click();
    await current.getByRole("button", { name: /^Filters/ }).waitFor();
    await expect.poll(() => rowOrder(current), { timeout: 10_000 }).toStrictEqual(["alpha", "beta", "gamma"]);
    expect(await selectAlpha.isChecked()).toBe(false);
    expect(await picker.innerText()).toBe("Current view");
    expect(await search.inputValue()).toBe("");
    expect(await visibleCount(current)).toBe("3 of 3");
    await keepScreenshot(current, "preferences-after-statistics");

    // The view chosen, its search cleared, then chosen again: its saved state comes back.
    await choose(picker, /^Gamma only/);
    await expect.poll(() => visibleCount(current), { timeout: 10_000 }).toBe("1 of 3");
    await commitSearch("");
    await expect.poll(() => visibleCount(current), { timeout: 10_000 }).toBe("3 of 3");
    await choose(picker, /^Gamma only/);
    await expect.poll(() => visibleCount(current), { timeout: 10_000 }).toBe("1 of 3");
    expect(await search.inputValue()).toBe("gam");

    // Name from the selector is ascending, even after the header flipped it.
    await choose(picker, "Current view");
    await commitSearch("");
    await choose(current.getByRole("combobox", { name: "Sort" }), "Name");
    await expect.poll(() => rowOrder(current), { timeout: 10_000 }).toStrictEqual(["alpha", "beta", "gamma"]);
    await current.getByRole("columnheader", { name: "Project" }).getByRole("button").click();
    await expect.poll(() => rowOrder(current), { timeout: 10_000 }).toStrictEqual(["gamma", "beta", "alpha"]);
    await choose(current.getByRole("combobox", { name: "Sort" }), "Name");
    await expect.poll(() => rowOrder(current), { timeout: 10_000 }).toStrictEqual(["alpha", "beta", "gamma"]);
    await expectAccessible(current);
  });

  it("rewrites a corrupt stored value valid and refuses a 51st view with a reason", async () => {
    await scenarios.start(signedIn(REPOSITORIES));
    let current = await scenarios.openProjects();
    await current.evaluate((key) => localStorage.setItem(key, "{ not json"), KEY);
    current = await scenarios.reopenProjects();
    await expect.poll(() => visibleCount(current)).toBe("3 of 3");
    expect(await stored(current)).toBe("{ not json");
    // The defaults apply; the next change writes a whole valid document under the same key.
    await current.locator("label", { hasText: /^Archived$/ }).locator("input").click();
    await expect.poll(async () => (await storedDocument(current).catch(() => null))?.activeState?.showArchived).toBe(false);
    expect(await storedDocument(current)).toMatchObject({ schemaVersion: 1, activeViewId: null, defaultViewId: null, views: [] });

    const document = await storedDocument(current);
    const views = Array.from({ length: 49 }, (_, index) => ({
      id: `00000000-0000-4000-8000-${String(index).padStart(12, "0")}`,
      name: `View ${index + 1}`,
      state: document.activeState,
      updatedAt: 1_700_000_000_000 + index,
    }));
    await current.evaluate(([key, text]) => localStorage.setItem(key, text), [KEY, JSON.stringify({ ...document, views })] as const);
    current = await scenarios.reopenProjects();
    const add = current.getByRole("button", { name: "Save new view" });
    expect(await add.isEnabled()).toBe(true);
    await add.click();
    const save = current.getByRole("dialog", { name: "Save current view" });
    await save.getByRole("textbox", { name: "View name" }).fill("Fiftieth");
    await save.getByRole("button", { name: "Save view" }).click();
    await save.waitFor({ state: "detached" });
    expect(await current.getByRole("combobox", { name: "Saved view" }).innerText()).toBe("Fiftieth");
    expect((await storedDocument(current)).views).toHaveLength(50);

    expect(await add.isDisabled()).toBe(true);
    await expectTooltip(current, add, "At most 50 views can be saved. Delete a saved view to save a new one.");
    await current.getByRole("button", { name: "Delete selected saved view" }).click();
    await expect.poll(() => add.isEnabled()).toBe(true);
    expect((await storedDocument(current)).views).toHaveLength(49);
  });
});

describe("destructive confirmations and history", () => {
  // One entry stamped in seconds (mid 2025) and one in milliseconds (late 2023): by raw numbers
  // the seconds one would sort as the oldest.
  const SECONDS = 1_750_000_000;
  const MILLIS = 1_700_000_000_000;
  const catalog = JSON.stringify({
    schemaVersion: 3,
    links: [],
    protections: [],
    activity: [
      { id: `${MILLIS}-0`, timestamp: MILLIS, action: "checkout", target: "Dev-One/older", outcome: "success", message: null },
      { id: `${SECONDS}-1`, timestamp: SECONDS, action: "publish", target: "Dev-One/newer", outcome: "success", message: "Stamped in seconds" },
    ],
    discoveries: [],
    agentSessions: [],
  });

  it("moves a folder into the desktop Trash only on the exact name, refuses a protected one, and opens the Trash from the history", async () => {
    const host = await scenarios.start(signedIn([], { dataFiles: { "catalog.json": catalog } }));
    plainFolder(host.buildsDir, "beta", { "notes.txt": "keep me\n" });
    gitFixture(host.buildsDir, "vault").commit();
    const protectedAnswer = await host.ipc("set_project_protection", {
      request: { local: { rootId: "tembrook-builds", folder: "vault" }, github: null, isProtected: true, reason: "Client archive" },
    });
    expect(protectedAnswer.status).toBe(200);
    const current = await scenarios.openProjects();
    await projectRow(current, "beta").waitFor({ timeout: 30_000 });

    const vaultTrash = projectRow(current, "vault").getByRole("button", { name: "Move vault to Trash" });
    await expect.poll(() => vaultTrash.isDisabled()).toBe(true);
    await expectTooltip(current, vaultTrash.locator(".."), "Protected: Client archive");

    const betaTrash = projectRow(current, "beta").getByRole("button", { name: "Move beta to Trash" });
    await expect.poll(() => betaTrash.isEnabled()).toBe(true);
    await betaTrash.click();
    const dialog = current.getByRole("dialog", { name: "Move beta to Trash?" });
    const field = dialog.getByRole("textbox", { name: "Type beta to confirm" });
    const confirm = dialog.getByRole("button", { name: "Move to Trash" });
    await field.fill("Beta");
    await field.press("Enter");
    expect(await confirm.isDisabled()).toBe(true);
    expect(await dialog.isVisible()).toBe(true);
    await field.fill("beta");
    expect(await confirm.isEnabled()).toBe(true);
    await expectAccessible(current);
    await keepScreenshot(current, "preferences-trash-confirmation");

    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await projectRow(current, "beta").waitFor({ state: "detached" });
    await messageShown(current, "Moved to Trash 1 folder");

    const trash = join(host.dataDir, "Trash");
    expect(existsSync(join(host.buildsDir, "beta"))).toBe(false);
    expect(readFileSync(join(trash, "files", "beta", "notes.txt"), "utf8")).toBe("keep me\n");
    const info = readFileSync(join(trash, "info", "beta.trashinfo"), "utf8");
    expect(info).toContain("[Trash Info]");
    expect(info).toContain(`Path=${join(host.buildsDir, "beta")}`);
    // The move is followed by a reload of the catalog (its activity entry), then a full scan.
    // (The watcher may start scans of its own around it; those are not the move's.)
    const moved = (await host.calls()).find((call) => call.name === "trash_local_project")!;
    expect(moved.ok).toBe(true);
    await expect.poll(async () => (await host.calls()).some((call) => call.name === "scan_builds" && call.start >= moved.end!)).toBe(true);
    const after = (await host.calls()).filter((call) => call.start >= moved.end!);
    const reloaded = after.find((call) => call.name === "load_project_catalog")!;
    const fullScan = after.find((call) => call.name === "scan_builds")!;
    expect(reloaded.end).not.toBeNull();
    expect(reloaded.end!).toBeLessThanOrEqual(fullScan.start);
    await projectRow(current, "vault").waitFor();

    await closeMessages(current);
    await current.getByRole("button", { name: "Activity log" }).click();
    const history = current.getByRole("dialog", { name: "Project activity history" });
    await history.getByText("Project moved to Trash").waitFor();
    const entries = history.getByTestId("activity-entry");
    expect(await entries.locator("h6").allInnerTexts()).toStrictEqual([
      "Project moved to Trash",
      "Project protected",
      "Project published",
      "Repository checked out",
    ]);
    // Both stamps are shown by the same rule as the browser's own local time of that moment.
    const shown = async (target: string) => (await entries.filter({ hasText: target }).locator(".MuiTypography-caption").first().innerText()).trim();
    expect(await shown("Dev-One/newer")).toBe(await current.evaluate((ms) => new Date(ms).toLocaleString(), SECONDS * 1000));
    expect(await shown("Dev-One/older")).toBe(await current.evaluate((ms) => new Date(ms).toLocaleString(), MILLIS));
    await history.getByText("Local folders moved to Trash can be restored from your desktop's Trash.", { exact: false }).waitFor();
    await expectAccessible(current);
    await keepScreenshot(current, "preferences-activity-history");

    await history.getByRole("button", { name: "Open Trash" }).click();
    await expect
      .poll(() => [...host.launches("xdg-open"), ...host.launches("gio")].map((launch) => launch.args.at(-1)))
      .toStrictEqual(["trash:///"]);
    expect(await history.getByRole("alert").filter({ hasText: "Could not" }).count()).toBe(0);
  });

  it("deletes three repositories where GitHub refuses one and reports both counts", async () => {
    const host = await scenarios.start(
      signedIn(
        [
          { name: "one", pushedAt: "2025-05-01T10:00:00Z" },
          { name: "two", pushedAt: "2025-04-01T10:00:00Z" },
          { name: "three", pushedAt: "2025-03-01T10:00:00Z" },
        ],
        {},
      ),
    );
    await host.github.script({ routes: [{ method: "DELETE", path: `/repos/${LOGIN}/two`, status: 500, body: { message: "Server Error" } }] });
    const current = await scenarios.openProjects();
    await expect.poll(() => visibleCount(current)).toBe("3 of 3");
    for (const name of ["one", "two", "three"]) await projectRow(current, name).getByRole("checkbox", { name: `Select ${name}` }).check();
    const bar = current.getByRole("toolbar", { name: "Bulk actions" });
    await bar.getByText("3 selected").waitFor();
    await bar.getByRole("button", { name: "Delete from GitHub…" }).click();

    const dialog = current.getByRole("dialog", { name: "Delete 3 repositories from GitHub?" });
    await dialog.getByText("This permanently deletes the repositories on GitHub", { exact: false }).waitFor();
    const field = dialog.getByRole("textbox", { name: "Type delete 3 to confirm" });
    await field.fill("Delete 3");
    expect(await dialog.getByRole("button", { name: "Delete from GitHub" }).isDisabled()).toBe(true);
    await field.fill("delete 3");
    await expectAccessible(current);
    await keepScreenshot(current, "preferences-delete-confirmation");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });

    await current.getByText(/^Deleted 2, failed 1 \(two: .+\)$/).waitFor();
    await expect.poll(() => rowOrder(current)).toStrictEqual(["two"]);
    // The view clears the selection once the delete it awaits returns: after the report, the new
    // rows and the catalog's reload.
    await bar.waitFor({ state: "detached" });
    expect(await projectRow(current, "two").getByRole("checkbox", { name: "Select two" }).isChecked()).toBe(false);
    const deletes = (await host.github.requests()).filter((request) => request.method === "DELETE").map((request) => request.path.replace(/^.*(?=\/repos\/)/, ""));
    expect(deletes.sort()).toStrictEqual([`/repos/${LOGIN}/one`, `/repos/${LOGIN}/three`, `/repos/${LOGIN}/two`]);
  });
});
