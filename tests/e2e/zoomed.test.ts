// The page at 200 % of a 1440x900 screen (720x450 CSS pixels): the Filters popover, which keeps
// the Tab key inside it, is a dialog named by its heading; and a bulk Initialize Git runs at the
// pace of its commands, with nothing between two projects but the next one, while the progress
// shows each project and its place as it starts.
import { expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { heard } from "./keyboard";
import { closeMessages, projectRow, screenScenarios, settled, signedInAccount } from "./screen";

const scenario = screenScenarios();

async function openSmall(rows: number): Promise<Page> {
  const current = await scenario.openProjects();
  await current.getByText(`${rows} of ${rows}`).waitFor({ timeout: 60_000 });
  await settled(current);
  await closeMessages(current);
  await current.setViewportSize({ width: 720, height: 450 });
  return current;
}

it("makes the Filters popover a dialog named Project organization filters", { timeout: 120_000 }, async () => {
  const host = await scenario.start(signedInAccount([]));
  plainFolder(host.buildsDir, "tool");
  const current = await openSmall(1);
  const opener = current.getByRole("button", { name: "Filters", exact: true });
  expect(await opener.getAttribute("aria-haspopup")).toBe("dialog");
  await opener.focus();
  await current.keyboard.press("Enter");
  const popover = current.getByRole("dialog", { name: "Project organization filters" });
  await popover.waitFor();
  // The focus entered it: a screen reader hears the dialog's name as it does.
  expect(await popover.evaluate((element) => element.contains(document.activeElement))).toBe(true);
  expect((await heard(current, popover)).name).toBe("Project organization filters");
  await expectAccessible(current);
  await keepScreenshot(current, "zoomed-filters-720x450");
  await current.keyboard.press("Escape");
  await popover.waitFor({ state: "detached" });
  expect(await opener.evaluate((element) => element === document.activeElement)).toBe(true);
});

const FOLDERS = 24;
const folder = (index: number) => `f-${String(index).padStart(2, "0")}`;
/// What the page asks of the backend that grows with the table: scans and the catalog.
const TABLE_WIDE = /^(scan_builds|scan_local_delta|load_project_catalog|load_project_metadata|fetch_all_repos)$/;

it("runs a bulk Initialize Git with nothing between its projects and shows each one's place as it starts", { timeout: 300_000 }, async () => {
  const host = await scenario.start(signedInAccount([]));
  for (let index = 1; index <= FOLDERS; index += 1) plainFolder(host.buildsDir, folder(index), { "notes.txt": "notes\n" });
  const current = await openSmall(FOLDERS);
  await current.getByRole("checkbox", { name: "Select all visible projects" }).check();
  await current.getByRole("toolbar", { name: "Bulk actions" }).getByRole("button", { name: `Initialize Git (${FOLDERS})` }).click();
  const dialog = current.getByRole("dialog", { name: `Initialize ${FOLDERS} Git repositories` });
  await dialog.waitFor();

  // Every text the running dialog shows beside its spinner, in order.
  await current.evaluate(() => {
    const shown: string[] = ((window as unknown as { __progress: string[] }).__progress = []);
    const record = () => {
      const dialog = document.querySelector('[role="dialog"]');
      const bar = dialog?.querySelector('[role="progressbar"][aria-valuetext]');
      const text = bar?.parentElement?.querySelector("p")?.textContent;
      if (text && shown.at(-1) !== text) shown.push(text);
    };
    new MutationObserver(record).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  // Long enough per project for the watcher to report each new repository while the run goes on.
  await host.delay("initialize_git_repo", 400, null);
  const started = Date.now();
  await dialog.getByRole("button", { name: `Initialize ${FOLDERS}` }).click();
  await current.setViewportSize({ width: 720, height: 450 });
  await dialog.getByText(`Initialized ${FOLDERS} projects.`).waitFor({ timeout: 120_000 });
  await host.delay("initialize_git_repo", 0);
  await keepScreenshot(current, "zoomed-init-done-720x450");

  const shown = await current.evaluate(() => (window as unknown as { __progress: string[] }).__progress);
  expect(shown).toStrictEqual(Array.from({ length: FOLDERS }, (_, index) => `Initializing builds/${folder(index + 1)}… ${index + 1} of ${FOLDERS}`));

  // Let the watcher's last reports in, then read the journal of the run.
  await current.waitForTimeout(3_000);
  const calls = (await host.calls()).filter((call) => call.start >= started);
  const inits = calls.filter((call) => call.name === "initialize_git_repo");
  expect(inits.map((call) => call.arguments)).toHaveLength(FOLDERS);
  const first = inits[0].start;
  const last = inits.at(-1)!.end!;
  const between = calls.filter((call) => call.start > first && call.start < last && TABLE_WIDE.test(call.name)).map((call) => call.name);
  expect(between).toStrictEqual([]);
  // The run ends with one full scan.
  expect(calls.filter((call) => call.start >= last && call.name === "scan_builds")).toHaveLength(1);
  await expectAccessible(current);
  await dialog.getByRole("button", { name: "Done" }).click();
});

/// The box of an element on the screen.
const boxOf = (locator: Locator) => locator.evaluate((element) => {
  const box = element.getBoundingClientRect();
  return { top: box.top, bottom: box.bottom, left: box.left, right: box.right, height: box.height };
});

it("lays out Organize's tag picker, the bulk bar and the drawer's actions at 720x450", { timeout: 300_000 }, async () => {
  const host = await scenario.start(signedInAccount([{ name: "tool" }]));
  gitFixture(host.buildsDir, "tool").commit().originOnGitHub("octocat");
  plainFolder(host.buildsDir, "scratch");
  const store = (await host.ipc("load_project_metadata")).body as { tags: unknown[] };
  store.tags = Array.from({ length: 12 }, (_, i) => ({
    id: `tag-${i}`,
    label: `tag ${i}`,
    color: "#3987e5",
    description: `Description ${i} `.padEnd(500, "word "),
    order: i,
  }));
  expect((await host.ipc("save_project_metadata", { store })).status).toBe(200);
  const current = await openSmall(2);

  // The tag picker lists whole options below or above its field, clear of the dialog's title.
  await projectRow(current, "tool").getByRole("button", { name: "Edit metadata for tool" }).click();
  const dialog = current.getByRole("dialog", { name: "Organize tool" });
  await dialog.getByRole("combobox", { name: "Custom tags" }).click();
  const listbox = current.getByRole("listbox");
  await listbox.waitFor();
  const list = await boxOf(listbox);
  const title = await boxOf(dialog.getByRole("heading", { name: "Organize tool" }));
  expect(list.top >= title.bottom - 0.5 || list.bottom <= title.top + 0.5, `the options (${list.top}-${list.bottom}) cover the title (${title.top}-${title.bottom})`).toBe(true);
  const whole = await listbox.getByRole("option").evaluateAll((options, list) => options.filter((option) => {
    const box = option.getBoundingClientRect();
    return box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5;
  }).length, list);
  expect(whole).toBeGreaterThanOrEqual(3);
  await keepScreenshot(current, "zoomed-tag-picker-720x450");
  await current.keyboard.press("Escape");
  await current.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // With a selection, the bulk bar keeps most of the window to the rows.
  await current.getByRole("checkbox", { name: "Select all visible projects" }).check();
  const bar = await boxOf(current.getByRole("toolbar", { name: "Bulk actions" }));
  expect(bar.height).toBeLessThanOrEqual(56);
  await keepScreenshot(current, "zoomed-bulk-bar-720x450");
  await current.getByRole("checkbox", { name: "Select all visible projects" }).uncheck();

  // The drawer's actions each keep to one line, and a line of them starts at the same edge.
  await projectRow(current, "tool").getByRole("button", { name: "Open details for tool" }).focus();
  await current.keyboard.press("Enter");
  const drawer = current.getByRole("region", { name: "Details of tool" });
  await drawer.waitFor();
  await drawer.getByRole("button", { name: "Open Trash" }).scrollIntoViewIfNeeded();
  const [github, trash] = await Promise.all(["GitHub", "Open Trash"].map((name) => boxOf(drawer.getByRole("button", { name }))));
  expect(trash.height).toBeLessThanOrEqual(github.height + 0.5);
  // The left edge of each line of actions, drawn or empty.
  const starts = await drawer.getByRole("button", { name: "Open Trash" }).evaluate((button) => {
    const holdsFirst = (element: Element) => [...element.querySelectorAll("button")].some((each) => each.textContent?.trim() === "Reveal folder");
    let row = button.parentElement!;
    while (!holdsFirst(row)) row = row.parentElement!;
    // Items of one line share its middle, give or take a few pixels.
    const lines = new Map<number, number>();
    for (const item of row.children) {
      const box = item.getBoundingClientRect();
      if (box.width === 0) continue;
      const line = Math.round((box.top + box.bottom) / 20);
      lines.set(line, Math.min(lines.get(line) ?? Infinity, Math.round(box.left)));
    }
    return [...new Set(lines.values())];
  });
  expect(starts).toHaveLength(1);
  await keepScreenshot(current, "zoomed-drawer-720x450");
});
