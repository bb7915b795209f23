// Lists drawn a window at a time, as assistive technology follows them: the chips of the
// confirmations and of Initialize Git and the results of Initialize Git are lists whose drawn
// items each tell their place among all; and during a long run the focus rests on the run's named
// progress, not on the dialog's box, from the first project to the last.
import { rmSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { plainFolder } from "./fixtures";
import { heard } from "./keyboard";
import { closeMessages, numberedRepositories, screenScenarios, settled, signedInAccount } from "./screen";

const scenario = screenScenarios();
const FOLDERS = 1000;
const REPOSITORIES = 300;
const folder = (index: number) => `f-${String(index).padStart(4, "0")}`;

async function openWith(rows: number): Promise<Page> {
  const current = await scenario.openProjects();
  await current.getByText(`${rows} of ${rows}`).waitFor({ timeout: 120_000 });
  await settled(current);
  await closeMessages(current);
  return current;
}

/// Selects every row the search `query` finds, `count` of `rows`.
async function selectFound(current: Page, query: string, count: number, rows: number) {
  const search = current.getByPlaceholder("Filter projects…");
  await search.fill(query);
  await search.press("Enter");
  await current.getByText(`${count} of ${rows}`).waitFor();
  await current.getByRole("checkbox", { name: "Select all visible projects" }).check();
}

/// Each drawn item of `list` as assistive technology reads it: its text and its place among all.
const places = (list: Locator) =>
  list.getByRole("listitem").evaluateAll((items) => items.map((item) => [(item as HTMLElement).innerText, item.getAttribute("aria-posinset"), item.getAttribute("aria-setsize")]));

/// Checks that the drawn items of the list in `region` tell their places: `name(i)` is the text of
/// the item at position i + 1 of `size`. From the top, then, after End, at the end.
async function placesTold(current: Page, region: Locator, size: number, name: (index: number) => string) {
  const list = region.getByRole("list");
  await list.getByRole("listitem").first().waitFor();
  const told = async () => {
    const drawn = await places(list);
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(size);
    for (const [text, position, setSize] of drawn) {
      expect(setSize).toBe(String(size));
      expect(text).toContain(name(Number(position) - 1));
    }
    return drawn.map(([, position]) => Number(position));
  };
  expect((await told())[0]).toBe(1);
  await region.focus();
  await current.keyboard.press("End");
  await expect.poll(async () => (await places(list)).some(([, position]) => position === String(size)), { timeout: 10_000 }).toBe(true);
  expect((await told()).at(-1)).toBe(size);
}

it("tells the size of each chip list of Move to Trash, Delete from GitHub and Initialize Git, and each chip's place", { timeout: 300_000 }, async () => {
  const host = await scenario.start(signedInAccount(numberedRepositories(REPOSITORIES, () => null)));
  for (let index = 0; index < FOLDERS; index += 1) plainFolder(host.buildsDir, folder(index));
  const rows = FOLDERS + REPOSITORIES;
  const current = await openWith(rows);
  const bar = current.getByRole("toolbar", { name: "Bulk actions" });

  await selectFound(current, "f-", FOLDERS, rows);
  for (const [button, title] of [
    ["Move to Trash…", `Move ${FOLDERS} local projects to Trash?`],
    [`Initialize Git (${FOLDERS})`, `Initialize ${FOLDERS} Git repositories`],
  ]) {
    await bar.getByRole("button", { name: button }).click();
    const dialog = current.getByRole("dialog", { name: title });
    await placesTold(current, dialog.getByRole("region", { name: "Selected projects" }), FOLDERS, (index) => `/${folder(index)}`);
    await expectAccessible(current);
    await keepScreenshot(current, `followed-${button.replace(/\W+/g, "-")}`);
    await current.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }
  await current.getByRole("checkbox", { name: "Select all visible projects" }).uncheck();

  await selectFound(current, "repo-", REPOSITORIES, rows);
  await bar.getByRole("button", { name: "Delete from GitHub…" }).click();
  const dialog = current.getByRole("dialog", { name: `Delete ${REPOSITORIES} repositories from GitHub?` });
  await placesTold(current, dialog.getByRole("region", { name: "Selected projects" }), REPOSITORIES, (index) => `repo-${String(index).padStart(4, "0")}`);
  await expectAccessible(current);
  await current.setViewportSize({ width: 720, height: 450 });
  await keepScreenshot(current, "followed-delete-720x450");
});

/// What has the focus: its role, its accessible name and the place it says.
async function focusedPart(current: Page) {
  const focused = current.locator(":focus");
  const { name: said } = await heard(current, focused);
  return { role: await focused.getAttribute("role"), said, at: await focused.getAttribute("aria-valuetext") };
}

it("keeps the focus on the named progress of Initialize Git of a thousand folders, and tells each result's place", { timeout: 300_000 }, async () => {
  const host = await scenario.start(signedInAccount([]));
  for (let index = 0; index < FOLDERS; index += 1) plainFolder(host.buildsDir, folder(index));
  const current = await openWith(FOLDERS);
  await selectFound(current, "f-", FOLDERS, FOLDERS);
  await current.getByRole("toolbar", { name: "Bulk actions" }).getByRole("button", { name: `Initialize Git (${FOLDERS})` }).click();
  const dialog = current.getByRole("dialog", { name: `Initialize ${FOLDERS} Git repositories` });
  // The folders between leave the disk, so their initializations fail at once and the run stays
  // short; the first and the last are initialized.
  for (let index = 1; index < FOLDERS - 1; index += 1) rmSync(join(host.buildsDir, folder(index)), { recursive: true });

  // Started from the keyboard: the pressed button goes with the confirmation.
  await host.hold("initialize_git_repo", 1);
  await dialog.getByRole("button", { name: `Initialize ${FOLDERS}` }).focus();
  await current.keyboard.press("Enter");
  await expect.poll(() => host.held()).toStrictEqual({ initialize_git_repo: 1 });
  expect(await focusedPart(current)).toStrictEqual({ role: "progressbar", said: "Initialize progress", at: `1 of ${FOLDERS}` });
  await expectAccessible(current);
  await current.setViewportSize({ width: 720, height: 450 });
  await keepScreenshot(current, "followed-init-running-720x450");
  await current.setViewportSize({ width: 1600, height: 1000 });
  expect(await host.release("initialize_git_repo")).toBe(1);

  await dialog.getByText(`Initialized 2 projects. ${FOLDERS - 2} failed.`).waitFor({ timeout: 120_000 });
  const results = dialog.getByRole("region", { name: "Results" });
  expect(await results.getByRole("list", { name: "Initialization results" }).count()).toBe(1);
  await placesTold(current, results, FOLDERS, folder);
  await expectAccessible(current);
  await current.setViewportSize({ width: 720, height: 450 });
  await keepScreenshot(current, "followed-init-results-720x450");
});

it("draws the label manager's two hundred tags near the view as a list that tells each tag's place, and edits the last", { timeout: 300_000 }, async () => {
  const host = await scenario.start(signedInAccount([]));
  plainFolder(host.buildsDir, "tool");
  const store = (await host.ipc("load_project_metadata")).body as { tags: unknown[] };
  const tag = (index: number) => `tag ${String(index).padStart(3, "0")}`;
  store.tags = Array.from({ length: 200 }, (_, index) => ({ id: `tag-${index}`, label: tag(index), color: "#58a6ff", description: "", order: index }));
  expect((await host.ipc("save_project_metadata", { store })).status).toBe(200);
  const current = await openWith(1);
  await current.getByRole("button", { name: /^Filters/ }).click();
  await current.getByRole("button", { name: "Manage labels" }).click();
  const manager = current.getByRole("dialog", { name: "Manage project organization" });
  await manager.getByRole("tab", { name: "Tags" }).click();
  const list = manager.getByRole("list", { name: "Tags" });
  const first = await places(list);
  expect(first.length).toBeLessThan(100);
  expect(first.slice(0, 2).map(([, position, size]) => [position, size])).toStrictEqual([["1", "200"], ["2", "200"]]);
  await expectAccessible(current);

  // At 200 % zoom, scrolled to its end, the last tag is drawn in its place; Tab from it goes on
  // to "Add tag".
  await current.setViewportSize({ width: 720, height: 450 });
  const lastItem = list.getByRole("listitem").filter({ has: current.getByRole("button", { name: "Move down" }).and(current.locator("[aria-disabled=true]")) });
  // The list scrolls with the dialog's content around it.
  const scrollOn = () =>
    list.evaluate((element) => {
      let scroller = element.parentElement;
      while (scroller && getComputedStyle(scroller).overflowY !== "auto") scroller = scroller.parentElement;
      scroller!.scrollBy(0, 600);
    });
  for (let turn = 0; turn < 100 && (await lastItem.count()) === 0; turn += 1) await scrollOn();
  expect(await lastItem.getAttribute("aria-posinset")).toBe("200");
  const name = lastItem.getByRole("textbox", { name: "Name" });
  expect(await name.inputValue()).toBe(tag(199));
  await name.fill("the last tag");
  await lastItem.getByRole("button", { name: "Delete tag" }).focus();
  await current.keyboard.press("Tab");
  expect(await focusedPart(current).then(({ said }) => said)).toBe("Add tag");
  await keepScreenshot(current, "followed-tags-720x450");
  await manager.getByRole("button", { name: "Save changes" }).click();
  await manager.waitFor({ state: "detached" });
  const saved = (await host.ipc("load_project_metadata")).body as { tags: { label: string }[] };
  expect(saved.tags.map((entry) => entry.label)).toStrictEqual([...Array.from({ length: 199 }, (_, index) => tag(index)), "the last tag"]);
});
