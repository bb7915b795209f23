// The projects view in a small window, as a user meets it with the page at its top (the statistics
// strip and the Action Center above the table) and scrolled: the bulk bar with every kind of button
// is whole, in sight and the target of its own buttons, and Tab through it stays in sight; a name
// too long for its column is cut with an ellipsis and given whole by its tooltip and description.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import type { Host } from "./host";
import { heard } from "./keyboard";
import { closeMessages, dismissTokenDialog, projectRow, screenScenarios, signedInAccount } from "./screen";

const scenario = screenScenarios();

const LONG_NAME = `item-with-a-name-${"much-longer-than-its-column-".repeat(4)}end`;

/// Nine projects whose names hold "item", of every kind the bar has buttons for (repositories
/// with and without a local folder, folders with and without Git), among others.
function portfolio(host: Host, github: boolean) {
  for (let i = 1; i <= 3; i += 1) {
    const fixture = gitFixture(host.buildsDir, `item-0${i}`).commit();
    if (github) fixture.originOnGitHub("octocat");
  }
  for (let i = 4; i <= 6; i += 1) plainFolder(host.buildsDir, `item-0${i}`);
  for (let i = 0; i < 30; i += 1) plainFolder(host.buildsDir, `other-${String(i).padStart(2, "0")}`);
  if (!github) for (let i = 7; i <= 9; i += 1) gitFixture(host.buildsDir, `item-0${i}`).commit();
}

const repositories = [
  ...[1, 2, 3, 7, 8, 9].map((i) => ({ name: `item-0${i}`, description: `Item ${i}` })),
  { name: LONG_NAME, description: "A long name" },
];

async function openAt(github: boolean, width: number, height: number): Promise<Page> {
  const host = await scenario.start(github ? signedInAccount(repositories) : {});
  portfolio(host, github);
  const current = await scenario.open();
  if (!github) await dismissTokenDialog(current);
  await current.setViewportSize({ width, height });
  await projectRow(current, "item-06").waitFor({ timeout: 60_000 });
  // The Action Center shows once the scan and the organization data are in.
  await current.getByText("Action Center").waitFor({ timeout: 60_000 });
  await closeMessages(current);
  return current;
}

/// The view's column around the table, scrolled to `top` (0: the page at its top; past the end: as
/// far as it goes).
const scrollColumn = (current: Page, top: number) =>
  current.locator("table[aria-rowcount]").evaluate((table, top) => {
    let column = table.parentElement!.parentElement!;
    while (getComputedStyle(column).overflowY !== "auto") column = column.parentElement!;
    column.scrollTop = top;
  }, top);

/// Each button of the bulk bar, and whether the point at its middle belongs to it and lies in the
/// window.
function barButtons(current: Page) {
  return current.getByRole("toolbar", { name: "Bulk actions" }).evaluate((bar) =>
    [...bar.querySelectorAll("button")].map((button) => {
      const box = button.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const hit = document.elementFromPoint(x, y);
      return { name: button.textContent, hit: hit !== null && button.contains(hit), inWindow: box.top >= 0 && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth };
    }),
  );
}

/// Whether the focused element lies whole in the window and is what shows at its middle.
const focusInSight = (current: Page) =>
  current.evaluate(() => {
    const active = document.activeElement as HTMLElement;
    const box = active.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { name: active.textContent, whole: box.top >= 0 && box.bottom <= window.innerHeight, shows: hit !== null && active.contains(hit) };
  });

/// How many of the table's rows show whole between its sticky header and the bar, and whether the
/// bar lies below the header.
const rowsAboveBar = (current: Page) =>
  current.locator("table[aria-rowcount]").evaluate((table) => {
    const header = table.querySelector("thead th")!.getBoundingClientRect().bottom;
    // The bar's box over the rows, around the toolbar.
    const bar = document.querySelector("[data-over-rows]")!.getBoundingClientRect().top;
    const rows = [...table.querySelectorAll("tbody tr[data-row-id]")].filter((row) => {
      const box = row.getBoundingClientRect();
      return box.top >= header - 1 && box.bottom <= bar + 1;
    }).length;
    return { rows, belowHeader: bar >= header };
  });

describe("the bulk bar in a small window", () => {
  for (const github of [true, false]) {
    for (const [width, height] of [
      [1000, 650],
      [1280, 800],
    ]) {
      it(`is whole, its buttons its own and in sight, in ${github ? "GitHub" : "local"} mode at ${width}x${height}`, { timeout: 240_000 }, async () => {
        const current = await openAt(github, width, height);
        await current.getByPlaceholder("Filter projects…").fill("item-0");
        await current.getByText(/^9 of \d+$/).waitFor();
        const selectAll = current.getByRole("checkbox", { name: "Select all visible projects" });
        const bar = current.getByRole("toolbar", { name: "Bulk actions" });
        for (const place of ["top", "scrolled"] as const) {
          await scrollColumn(current, place === "top" ? 0 : 100_000);
          await selectAll.click();
          await bar.waitFor();
          await expect.poll(() => bar.getByText("9 selected").count()).toBe(1);
          const buttons = await barButtons(current);
          // Every kind: GitHub mode adds the repositories' three.
          expect(buttons.map((button) => button.name)).toHaveLength(github ? 8 : 5);
          for (const button of buttons) expect(button, `${place}: ${button.name}`).toMatchObject({ hit: true, inWindow: true });
          // The bar leaves a whole row to see above it, and is not over the header.
          const above = await rowsAboveBar(current);
          expect(above.rows, place).toBeGreaterThan(0);
          expect(above.belowHeader, place).toBe(true);
          await keepScreenshot(current, `small-window-bar-${github ? "github" : "local"}-${place}-${width}x${height}`);

          // Tab through the bar, from its first button to its last.
          await bar.getByRole("button").first().focus();
          for (let i = 0; i < buttons.length; i += 1) {
            if (i > 0) await current.keyboard.press("Tab");
            expect(await focusInSight(current), `Tab ${i}`).toMatchObject({ name: buttons[i].name, whole: true, shows: true });
          }
          await selectAll.click();
          await bar.waitFor({ state: "detached" });
        }
      });
    }
  }
});

describe("a long name", () => {
  for (const [width, height] of [
    [1000, 650],
    [1280, 800],
  ]) {
    it(`is cut with an ellipsis and given whole to the pointer and the keyboard at ${width}x${height}`, { timeout: 180_000 }, async () => {
      const current = await openAt(true, width, height);
      const row = projectRow(current, LONG_NAME);
      const name = row.getByRole("link", { name: LONG_NAME });
      const cut = await name.evaluate((element) => ({
        cut: element.scrollWidth > element.clientWidth,
        ellipsis: getComputedStyle(element).textOverflow,
        inCell: element.getBoundingClientRect().right <= element.closest("td")!.getBoundingClientRect().right,
      }));
      expect(cut).toStrictEqual({ cut: true, ellipsis: "ellipsis", inCell: true });

      await name.hover();
      await expect.poll(() => current.getByRole("tooltip").textContent()).toBe(LONG_NAME);
      await current.mouse.move(0, 0);
      await current.getByRole("tooltip").waitFor({ state: "detached" });

      // By keyboard: from the row along its controls to the name.
      await row.focus();
      for (let i = 0; i < 20 && !(await name.evaluate((element) => element === document.activeElement)); i += 1) await current.keyboard.press("ArrowRight");
      expect(await name.evaluate((element) => element === document.activeElement)).toBe(true);
      await expect.poll(() => current.getByRole("tooltip").textContent()).toBe(LONG_NAME);
      await current.keyboard.press("Escape");
      expect((await heard(current, name)).description).toBe(LONG_NAME);
      // A name that fits says nothing more than itself.
      const short = current.locator("table[aria-rowcount] tbody a").filter({ hasNotText: LONG_NAME }).first();
      await short.hover();
      expect(await short.getAttribute("aria-description")).toBeNull();
      await keepScreenshot(current, `small-window-long-name-${width}x${height}`);
    });
  }
});
