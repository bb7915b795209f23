// Dialogs that list a thousand items, drawn near the viewport: the bulk publish's cards keep what
// was typed into each through scrolling away and back, the publish sends each card's description,
// and every long list (chips, cards, entries, resources) scrolls to its last item.
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { projectResource } from "../../ui/src/projects/fixtures";
import { keepScreenshot } from "./browser";
import { plainFolder } from "./fixtures";
import { closeMessages, projectRow, screenScenarios, settled, signedInAccount } from "./screen";

const scenarios = screenScenarios();
const FOLDERS = 1000;
const name = (index: number) => `f-${String(index).padStart(4, "0")}`;
const FIRST = name(0);
const LAST = name(FOLDERS - 1);

/// A thousand plain folders; all but the first and the last hold an access key, so their scan asks
/// for a review and the publish skips them.
function thousandFolders(builds: string) {
  for (let index = 0; index < FOLDERS; index += 1) {
    const clean = index === 0 || index === FOLDERS - 1;
    plainFolder(builds, name(index), clean ? { "notes.txt": "notes\n" } : { "config.txt": "key = AKIAABCDEFGHIJKLMNOP\n" });
  }
}

async function openWithFolders(extra = 0): Promise<Page> {
  const current = await scenarios.openProjects();
  const rows = FOLDERS + extra;
  await current.getByText(`${rows} of ${rows}`).waitFor({ timeout: 120_000 });
  await settled(current);
  await closeMessages(current);
  const search = current.getByPlaceholder("Filter projects…");
  await search.fill("f-");
  await search.press("Enter");
  await current.getByText(`${FOLDERS} of ${rows}`).waitFor();
  await current.getByRole("checkbox", { name: "Select all visible projects" }).check();
  return current;
}

/// Whether `item` lies wholly inside the box of `scroller`.
async function inSight(item: Locator, scroller: Locator): Promise<boolean> {
  const [inner, outer] = [await item.boundingBox(), await scroller.boundingBox()];
  return inner !== null && outer !== null && inner.y >= outer.y - 1 && inner.y + inner.height <= outer.y + outer.height + 1;
}

/// Screenshots at the window's smallest inner size and at a large one; the page stays at 1600x1000.
async function atSizes(current: Page, label: string) {
  for (const [width, height] of [
    [1000, 650],
    [1920, 1080],
  ]) {
    await current.setViewportSize({ width, height });
    await keepScreenshot(current, `${label}-${width}x${height}`);
  }
  await current.setViewportSize({ width: 1600, height: 1000 });
}

/// An item's place in its list as assistive technology reads it: its position and the list's size.
const place = (item: Locator) => item.evaluate((element) => [element.getAttribute("aria-posinset"), element.getAttribute("aria-setsize")]);

const scrollTo = (scroller: Locator, where: "top" | "end") =>
  scroller.evaluate((element, to) => element.scrollTo({ top: to === "top" ? 0 : element.scrollHeight }), where);

describe("a bulk publish of a thousand folders", () => {
  it("keeps each card's typed text through scrolling away and back, keeps the focused card, and publishes each card's description", { timeout: 600_000 }, async () => {
    const host = await scenarios.start(signedInAccount([]));
    writeFileSync(join(host.home, ".gitconfig"), "[user]\n\tname = Scenario User\n\temail = user@example.test\n");
    thousandFolders(host.buildsDir);
    const current = await openWithFolders();
    await current.getByRole("toolbar", { name: "Bulk actions" }).getByRole("button", { name: `Publish private (${FOLDERS})…` }).click();
    const dialog = current.getByRole("dialog", { name: `Publish ${FOLDERS} selected projects to GitHub` });
    const card = (folder: string) => dialog.locator("[data-item-id]").filter({ hasText: folder });
    const description = (folder: string) => card(folder).getByRole("textbox", { name: "Description (optional)" });
    // Only the cards near the viewport are drawn.
    await description(FIRST).waitFor();
    expect(await dialog.locator("[data-item-id]").count()).toBeLessThan(40);

    const firstText = "The first card's words, typed key by key";
    await description(FIRST).click();
    await current.keyboard.type(firstText);
    expect(await description(FIRST).inputValue()).toBe(firstText);
    const list = dialog.locator("[data-item-id]").first().locator("xpath=..");
    await scrollTo(list, "end");
    await description(LAST).waitFor();
    // Cards between are left out; the first, holding the focus, stays.
    expect(await card(name(500)).count()).toBe(0);
    // Each drawn card tells its place among all, those not drawn included.
    expect(await place(dialog.getByRole("list", { name: "Selected projects" }).getByRole("listitem").filter({ hasText: LAST }))).toStrictEqual(["1000", "1000"]);
    const lastText = "And the last card's";
    await description(LAST).click();
    await current.keyboard.type(lastText);
    await atSizes(current, "long-lists-bulk-publish-end");

    // Back at the top: the first card shows what was typed, and the focused last card stays drawn.
    await scrollTo(list, "top");
    expect(await description(FIRST).inputValue()).toBe(firstText);
    expect(await description(LAST).evaluate((element) => element === document.activeElement)).toBe(true);
    // Tab from the focused last card reaches the dialog's buttons, not a card scrolled away.
    await current.keyboard.press("Tab");
    expect(await current.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await scrollTo(list, "end");
    expect(await description(LAST).inputValue()).toBe(lastText);

    // The folders between leave the disk, so their scans fail at once and the pass stays short;
    // the first and the last are scanned and published.
    for (let index = 1; index < FOLDERS - 1; index += 1) rmSync(join(host.buildsDir, name(index)), { recursive: true });
    await dialog.getByRole("button", { name: `Scan ${FOLDERS} projects` }).click();
    const publish = dialog.getByRole("button", { name: "Publish 2 as private" });
    await publish.waitFor({ timeout: 300_000 });
    await publish.click();
    await dialog.getByText("Published 2 projects.", { exact: false }).waitFor({ timeout: 60_000 });
    const created = (await host.github.requests())
      .filter((request) => request.method === "POST" && request.path === "/user/repos")
      .map((request) => JSON.parse(request.body) as { name: string; description: string });
    expect(created.map(({ name: repo, description: text }) => [repo, text]).sort()).toEqual([
      [FIRST, firstText],
      [LAST, lastText],
    ]);
  });
});

describe("long lists", () => {
  it("scroll by keyboard and by the wheel to their last item: the chips of the confirmations and the resources", { timeout: 300_000 }, async () => {
    const activity = Array.from({ length: 500 }, (_, index) => ({
      id: `${1_750_000_000_000 - index * 60_000}-${index}`,
      timestamp: 1_750_000_000_000 - index * 60_000,
      action: "checkout",
      target: `Dev-One/entry-${String(index).padStart(3, "0")}`,
      outcome: "success",
      message: null,
    }));
    const catalog = JSON.stringify({ schemaVersion: 3, links: [], protections: [], activity, discoveries: [], agentSessions: [] });
    const host = await scenarios.start({ ...signedInAccount([{ name: "tool", pushedAt: "2025-05-01T10:00:00Z" }]), dataFiles: { "catalog.json": catalog } });
    thousandFolders(host.buildsDir);
    const loaded = await host.ipc("load_project_metadata");
    const store = loaded.body as { projects: Record<string, unknown> };
    const resources = Array.from({ length: 100 }, (_, index) =>
      projectResource({ id: `resource-${index}`, label: `Resource ${String(index).padStart(3, "0")}`, url: `https://example.com/${index}` }),
    );
    store.projects["github:octocat/tool"] = { categoryId: null, tagIds: [], roleId: null, priority: null, pillarIds: [], notes: "", resources };
    expect((await host.ipc("save_project_metadata", { store })).status).toBe(200);
    const current = await openWithFolders(1);
    const bar = current.getByRole("toolbar", { name: "Bulk actions" });

    // The confirmations' chips: one Tab stop, End reaches the last.
    for (const [button, title] of [
      ["Move to Trash…", /Move .* to (the )?Trash/],
      [`Initialize Git (${FOLDERS})`, `Initialize ${FOLDERS} Git repositories`],
    ] as const) {
      await bar.getByRole("button", { name: button }).click();
      const dialog = current.getByRole("dialog", { name: title });
      const chips = dialog.getByRole("region", { name: "Selected projects" });
      await chips.focus();
      await current.keyboard.press("End");
      const last = chips.getByText(new RegExp(`/${LAST}$`));
      await expect.poll(async () => (await last.count()) === 1 && (await inSight(last, chips)), { timeout: 10_000 }).toBe(true);
      await current.keyboard.press("Home");
      await expect.poll(() => chips.getByText(new RegExp(`/${FIRST}$`)).count()).toBe(1);
      expect(await chips.evaluate((element) => element === document.activeElement)).toBe(true);
      await atSizes(current, `long-lists-${button.replace(/\W+/g, "-")}`);
      await current.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
    await current.getByRole("checkbox", { name: "Select all visible projects" }).uncheck();
    const search = current.getByPlaceholder("Filter projects…");
    await search.fill("");
    await search.press("Enter");

    // The activity log's entries: one Tab stop, End reaches the oldest.
    await current.getByRole("button", { name: "Activity log" }).click();
    const log = current.getByRole("dialog", { name: "Project activity history" });
    const entries = log.getByRole("region", { name: "Project activity" });
    await log.getByTestId("activity-entry").first().waitFor();
    expect(await log.getByTestId("activity-entry").count()).toBeLessThan(60);
    await entries.focus();
    await current.keyboard.press("End");
    const oldest = entries.getByText("Dev-One/entry-499");
    await expect.poll(async () => (await oldest.count()) === 1 && (await inSight(oldest, entries)), { timeout: 10_000 }).toBe(true);
    expect(await place(entries.getByRole("listitem").filter({ hasText: "Dev-One/entry-499" }))).toStrictEqual(["500", "500"]);
    await atSizes(current, "long-lists-activity-end");
    await current.keyboard.press("Escape");
    await log.waitFor({ state: "detached" });

    // The drawer's resources, scrolled with the wheel to the last.
    await projectRow(current, "tool").getByRole("button", { name: "Open details for tool" }).click();
    const drawer = current.getByRole("region", { name: "Details of tool" });
    const lastInDrawer = drawer.getByText("Resource 099");
    await drawer.getByText("Resource 000").hover();
    for (let turn = 0; turn < 100 && (await lastInDrawer.count()) === 0; turn += 1) await current.mouse.wheel(0, 400);
    expect(await lastInDrawer.isVisible()).toBe(true);
    expect(await place(drawer.getByRole("list", { name: "Saved resources" }).getByRole("listitem").filter({ hasText: "Resource 099" }))).toStrictEqual(["100", "100"]);

    // The resources dialog: Tab walks the cards' buttons, past the last card to what follows.
    await drawer.getByRole("button", { name: "Manage" }).click();
    const dialog = current.getByRole("dialog", { name: "Project resources · tool" });
    await dialog.getByText("Resource 000").waitFor();
    expect(await dialog.getByText(/^Resource \d+$/).count()).toBeLessThan(40);
    await dialog.getByRole("button", { name: "Add resource" }).focus();
    let presses = 0;
    while (presses < 500 && (await current.evaluate(() => document.activeElement?.closest("[data-item-id]")?.getAttribute("data-item-id") ?? ""))!== "resource-99") {
      await current.keyboard.press("Tab");
      presses += 1;
    }
    const lastCard = dialog.locator('[data-item-id="resource-99"]');
    expect(await lastCard.getByText("Resource 099").isVisible()).toBe(true);
    expect(await place(lastCard)).toStrictEqual(["100", "100"]);
    await atSizes(current, "long-lists-resources");
  });
});
