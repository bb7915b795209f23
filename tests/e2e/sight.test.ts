// The projects table keeps what the user works on in sight, at 1,200 rows of different heights:
// every key that moves the focus leaves the focused row or control between the sticky header and
// the viewport's lower edge (or the bulk bar over it), a control with its whole row; a row moved to the Trash from the keyboard
// hands the focus to the row now in its place; ticking a row shows the bulk bar over the rows
// wherever the table is scrolled, and moves no row; nothing ticked, no band is kept for the bar;
// a focused checkbox stays where it is, and the header's lines up with the rows'.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible, keepScreenshot, openBrowser, openPage, type Browser } from "./browser";
import { plainFolder } from "./fixtures";
import { startHost, type Host } from "./host";
import { dismissTokenDialog, numberedRepositories, openTable as openRows, projectRow, settled, signedInAccount } from "./screen";

let browser: Browser;
let host: Host;

const ROWS = 1200;
const TABLE = "table[aria-rowcount]";

/// Descriptions of different lengths, or none: a row with one has a caption line.
const description = (i: number) => (i % 7 === 0 ? null : `Repository ${i} ` + "with a longer description ".repeat((i * 5) % 23));

beforeAll(async () => {
  browser = await openBrowser();
  // Some names long enough to put the row's chips on a line of their own.
  const suffix = (i: number) => (i % 3 === 1 ? "-with-a-name-long-enough-to-wrap-in-its-column" : "");
  host = await startHost(signedInAccount(numberedRepositories(ROWS, description, suffix)));
}, 600_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop(100_000);
});

const openTable = (width: number, height: number) => openRows(browser, host.url, ROWS, width, height);

/// Waits two frames, so rows drawn and measured anew after a key have settled.
const frames = (current: Page) =>
  current.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));

/// Where the focused element lies against the part of the table that shows: below the header's
/// cells (they stick; the header row's own box scrolls away),
/// above the scroller's lower edge, the bulk bar and the window's.
function focusPlace(current: Page) {
  return current.locator(TABLE).evaluate((table) => {
    const focused = document.activeElement!;
    const scroller = table.parentElement!;
    // A body row's control brings its whole row into sight.
    const row = focused.closest("tbody tr");
    const box = (row ?? focused).getBoundingClientRect();
    const scrollerBox = scroller.getBoundingClientRect();
    const bar = document.querySelector('[role="toolbar"][aria-label="Bulk actions"]')?.getBoundingClientRect();
    const bottom = Math.min(scrollerBox.top + scroller.clientTop + scroller.clientHeight, window.innerHeight, bar ? bar.top : Infinity);
    // The view's column around the table scrolls by itself where the window is short.
    let column = scroller.parentElement;
    while (column && getComputedStyle(column).overflowY !== "auto") column = column.parentElement;
    const columnTop = column ? column.getBoundingClientRect().top + column.clientTop : 0;
    const columnBottom = column ? columnTop + column.clientHeight : Infinity;
    return {
      label: focused.getAttribute("aria-label") ?? focused.textContent,
      inTable: table.contains(focused),
      header: focused.closest("thead") !== null,
      top: box.top,
      bottom: box.bottom,
      headerBottom: Math.max(table.querySelector("thead th")!.getBoundingClientRect().bottom, columnTop, 0),
      viewBottom: Math.min(bottom, columnBottom),
    };
  });
}

async function expectFocusInSight(current: Page, key: string) {
  await frames(current);
  const place = await focusPlace(current);
  expect(place.inTable, `${key}: the focus left the table`).toBe(true);
  if (place.header) return;
  expect(place.top, `${key}: ${place.label} under the header`).toBeGreaterThanOrEqual(place.headerBottom - 0.5);
  expect(place.bottom, `${key}: ${place.label} below the viewport`).toBeLessThanOrEqual(place.viewBottom + 0.5);
}

const focusInTable = (current: Page) => current.evaluate((selector) => document.querySelector(selector)!.contains(document.activeElement), TABLE);

/// The column of the view around the table, scrolled to `top`.
const scrollColumn = (current: Page, top: number) =>
  current.locator(TABLE).evaluate((table, top) => {
    let column = table.parentElement!.parentElement!;
    while (getComputedStyle(column).overflowY !== "auto") column = column.parentElement!;
    column.scrollTop = top;
  }, top);

describe("the focus in sight", () => {
  for (const [width, height] of [
    [1280, 800],
    [1000, 650],
    // 200 % of a 1440x900 screen: the table's least height is more than the window has.
    [720, 450],
  ]) {
    it(`keeps the focused row or control clear of the header and the lower edge after every key at ${width}x${height}`, { timeout: 300_000 }, async () => {
      const current = await openTable(width, height);
      try {
        const heights = await current.locator(`${TABLE} tbody tr[data-row-id]`).evaluateAll((rows) => new Set(rows.map((row) => Math.round(row.getBoundingClientRect().height))).size);
        expect(heights).toBeGreaterThan(2);
        // The sorted column says so.
        expect(await current.locator(`${TABLE} thead [aria-sort]`).evaluateAll((cells) => cells.map((cell) => [cell.getAttribute("aria-label"), cell.getAttribute("aria-sort")]))).toStrictEqual([
          ["Pushed column", "descending"],
        ]);

        await current.getByRole("button", { name: "Activity log" }).focus();
        for (let i = 0; i < 20 && !(await focusInTable(current)); i += 1) await current.keyboard.press("Tab");
        await expectFocusInSight(current, "Tab");
        // A row's fourth control, then pages down and back up a control at a time.
        const keys = [
          ...Array(4).fill("ArrowRight"),
          ...Array(3).fill("PageDown"),
          ...Array(15).fill("ArrowUp"),
          "PageUp",
          "PageUp",
          ...Array(6).fill("ArrowDown"),
          "Control+End",
          ...Array(4).fill("ArrowUp"),
          "Control+Home",
          "ArrowLeft",
          "ArrowLeft",
          "ArrowLeft",
          "ArrowLeft",
          "End",
          "Home",
          "PageDown",
          "PageDown",
          "End",
          "PageUp",
          "Home",
        ];
        for (const [index, key] of keys.entries()) {
          await current.keyboard.press(key);
          await expectFocusInSight(current, `key ${index + 1} (${key})`);
        }
        // The last row's drawer, opened and closed from the keyboard, gives the focus back in sight.
        await current.keyboard.press("Control+End");
        await expectFocusInSight(current, "Control+End");
        // Left to the row itself, which opens its drawer on Enter.
        for (let i = 0; i < 12 && (await current.evaluate(() => document.activeElement!.tagName)) !== "TR"; i += 1) await current.keyboard.press("ArrowLeft");
        const last = await current.evaluate(() => document.activeElement!.getAttribute("data-row-id"));
        expect(last).toBeTruthy();
        await current.keyboard.press("Enter");
        const drawer = current.getByRole("region", { name: /^Details of / });
        await drawer.waitFor();
        await current.keyboard.press("Escape");
        await drawer.waitFor({ state: "detached" });
        expect(await current.evaluate(() => document.activeElement!.getAttribute("data-row-id"))).toBe(last);
        await expectFocusInSight(current, "the return from the drawer");
        await current.keyboard.press("Control+Home");
        await expectFocusInSight(current, "Control+Home");
        // Into the header and back.
        await current.keyboard.press("ArrowUp");
        await expectFocusInSight(current, "ArrowUp into the header");
        await current.keyboard.press("ArrowDown");
        await expectFocusInSight(current, "ArrowDown out of the header");
        await keepScreenshot(current, `sight-keys-${width}x${height}`);
      } finally {
        await current.close();
      }
    });
  }

  for (const [width, height] of [
    [1280, 800],
    [1000, 650],
  ])
    it(`keeps the focused row whole above the bulk bar over the rows at ${width}x${height}`, { timeout: 300_000 }, async () => {
      const current = await openTable(width, height);
      try {
        await current.getByRole("button", { name: "Activity log" }).focus();
        for (let i = 0; i < 20 && !(await focusInTable(current)); i += 1) await current.keyboard.press("Tab");
        // The checkbox, ticked, then down the column of checkboxes past the bar's place, ticking
        // the first rows on the way and going on through rows ticked and not.
        await current.keyboard.press("ArrowRight");
        await current.keyboard.press("ArrowRight");
        await current.keyboard.press("Space");
        await current.getByRole("toolbar", { name: "Bulk actions" }).waitFor();
        for (let i = 0; i < 10; i += 1) {
          await current.keyboard.press("ArrowDown");
          await current.keyboard.press("Space");
          await expectFocusInSight(current, `ArrowDown and Space ${i + 1} with the bar shown`);
        }
        await current.keyboard.press("Control+Home");
        for (let i = 0; i < 25; i += 1) {
          await current.keyboard.press("ArrowDown");
          await expectFocusInSight(current, `ArrowDown ${i + 1} through ticked rows`);
        }
        await keepScreenshot(current, `sight-bar-ticked-rows-${width}x${height}`);
        await current.keyboard.press("Control+End");
        await expectFocusInSight(current, "Control+End with the bar shown");
        await keepScreenshot(current, `sight-bar-last-row-${width}x${height}`);
      } finally {
        await current.close();
      }
    });
});

/// The bar's box, and whether the point at its middle belongs to it.
function barPlace(current: Page) {
  return current.evaluate(() => {
    const bar = document.querySelector('[role="toolbar"][aria-label="Bulk actions"]');
    if (!bar) return null;
    const box = bar.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { top: box.top, bottom: box.bottom, middleIsBar: hit !== null && bar.contains(hit) };
  });
}

/// The first checkbox of a row wholly in sight, not ticked.
function boxInSight(current: Page) {
  return current.locator(TABLE).evaluate((table) => {
    const scroller = table.parentElement!;
    const top = Math.max(table.querySelector("thead th")!.getBoundingClientRect().bottom, 0);
    const bottom = Math.min(scroller.getBoundingClientRect().bottom, window.innerHeight);
    for (const row of table.querySelectorAll<HTMLElement>("tbody tr[data-row-id]")) {
      const box = row.getBoundingClientRect();
      const input = row.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
      if (box.top < top || box.bottom > bottom || input.checked) continue;
      const rect = input.getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    }
    return null;
  });
}

/// The ticked row's box, the bottom of the table's header and the top of the bar's box over the rows.
const tickedRow = (current: Page) =>
  current.locator(TABLE).evaluate((table) => {
    const row = [...table.querySelectorAll("tbody tr[data-row-id]")].find((each) => each.querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked)!;
    const box = row.getBoundingClientRect();
    const cover = document.querySelector("[data-over-rows]")!.getBoundingClientRect().top;
    return { top: box.top, bottom: box.bottom, header: table.querySelector("thead th")!.getBoundingClientRect().bottom, cover };
  });

const rowTops = (current: Page) =>
  current.locator(`${TABLE} tbody tr[data-row-id]`).evaluateAll((rows) => rows.slice(0, 30).map((row) => row.getBoundingClientRect().top));

/// From the bottom of the toolbar's lowest control to the top of the table.
function bandAboveTable(current: Page) {
  return current.locator(TABLE).evaluate((table) => {
    const toolbar = document.querySelector('input[placeholder="Filter projects…"]')!.closest(".MuiPaper-root > div")!;
    const lowest = Math.max(...[...toolbar.children].map((child) => child.getBoundingClientRect().bottom));
    return table.getBoundingClientRect().top - lowest;
  });
}

describe("the bulk bar", () => {
  for (const [width, height] of [
    [1000, 650],
    [1280, 800],
    [1920, 1080],
  ]) {
    it(`shows over the rows when one is ticked, moving none, and keeps no band at ${width}x${height}`, { timeout: 300_000 }, async () => {
      const current = await openTable(width, height);
      try {
        const band = await bandAboveTable(current);
        console.log(`${width}x${height}: ${band.toFixed(1)} px between the toolbar's controls and the table`);
        expect(band).toBeLessThanOrEqual(8);
        // As the page opens (the table's foot below the window at the smallest size), then with the
        // table scrolled into view.
        for (const wheeled of [false, true]) {
          // The column scrolled to its end, as the wheel over the table leaves it (reach.test.ts).
          if (wheeled) await scrollColumn(current, 100_000);
          // Until the scroll has come to rest.
          let before = await rowTops(current);
          for (let i = 0; i < 20; i += 1) {
            await frames(current);
            const now = await rowTops(current);
            if (JSON.stringify(now) === JSON.stringify(before)) break;
            before = now;
          }
          const target = await boxInSight(current);
          expect(target).not.toBeNull();
          await current.mouse.click(target!.x, target!.y);
          await current
            .getByRole("toolbar", { name: "Bulk actions" })
            .waitFor({ timeout: 5_000 })
            .catch(async (error) => {
              await keepScreenshot(current, `sight-bulk-bar-missing-${width}x${height}`);
              throw error;
            });
          await frames(current);
          const after = await rowTops(current);
          const bar = await barPlace(current);
          expect(bar).not.toBeNull();
          // No row moves, unless the bar would cover part of the only row wholly in view: then the
          // rows move up together just far enough for that row to show whole above the bar.
          const shift = before[0] - after[0];
          if (shift !== 0) {
            expect(after).toStrictEqual(before.map((top) => top - shift));
            const ticked = await tickedRow(current);
            expect(shift).toBeGreaterThan(0);
            expect(ticked.top).toBeGreaterThanOrEqual(ticked.header - 1);
            expect(ticked.cover - ticked.bottom).toBeGreaterThanOrEqual(-1);
            expect(ticked.cover - ticked.bottom).toBeLessThan(2);
          }
          before = after;
          expect(bar!.middleIsBar).toBe(true);
          expect(bar!.top).toBeGreaterThanOrEqual(0);
          expect(bar!.bottom).toBeLessThanOrEqual(height);
          await keepScreenshot(current, `sight-bulk-bar-${wheeled ? "wheeled" : "opened"}-${width}x${height}`);
          // Unticked, the bar goes and again no row moves.
          await current.mouse.click(target!.x, target!.y);
          await current.getByRole("toolbar", { name: "Bulk actions" }).waitFor({ state: "detached" });
          expect(await rowTops(current)).toStrictEqual(before);
        }
        if (width === 1000) await scrollColumn(current, 0);
      } finally {
        await current.close();
      }
    });
  }

  it("keeps a focused checkbox in its place, the header's lined up with the rows', at 1000x650", { timeout: 300_000 }, async () => {
    const current = await openTable(1000, 650);
    try {
      const centres = () =>
        current.locator(TABLE).evaluate((table) =>
          [...table.querySelectorAll<HTMLElement>('thead input[type="checkbox"], tbody tr[data-row-id] input[type="checkbox"]')]
            .slice(0, 3)
            .map((input) => {
              const box = input.closest(".q-checkbox")!.getBoundingClientRect();
              return box.left + box.width / 2;
            }),
        );
      const [header, first, second] = await centres();
      expect(Math.abs(header - first)).toBeLessThanOrEqual(0.5);
      expect(second).toBe(first);
      await current.getByRole("button", { name: "Activity log" }).focus();
      for (let i = 0; i < 20 && !(await focusInTable(current)); i += 1) await current.keyboard.press("Tab");
      await current.keyboard.press("ArrowRight");
      const details = await current.evaluate(() => document.activeElement!.getBoundingClientRect().left);
      await current.keyboard.press("ArrowRight");
      expect(await current.evaluate(() => (document.activeElement as HTMLInputElement).type)).toBe("checkbox");
      const [, focusedFirst] = await centres();
      expect(focusedFirst).toBe(first);
      await current.keyboard.press("ArrowLeft");
      expect(await current.evaluate(() => document.activeElement!.getBoundingClientRect().left)).toBe(details);
      // The halo of a checkbox under the pointer is round and whole inside its cell.
      await current.keyboard.press("ArrowRight");
      const halo = await current.evaluate(() => {
        const box = document.activeElement!.closest(".q-checkbox")!;
        const cell = box.closest("td")!.getBoundingClientRect();
        const rect = box.getBoundingClientRect();
        return { round: getComputedStyle(box).borderRadius, inside: rect.left >= cell.left && rect.right <= cell.right, width: rect.width, height: rect.height };
      });
      expect(halo.round).toBe("50%");
      expect(halo.inside).toBe(true);
      expect(halo.width).toBe(halo.height);
      await keepScreenshot(current, "sight-checkbox-focus-1000x650");
    } finally {
      await current.close();
    }
  });
});

describe("the focus after a row leaves", () => {
  it("goes to the row now in its place after a keyboard Trash, then to the previous after the last", { timeout: 300_000 }, async () => {
    const local = await startHost({});
    try {
      for (const name of ["able", "baker", "charlie", "delta"]) plainFolder(local.buildsDir, name);
      const current = await openPage(browser, local.url);
      await current.setViewportSize({ width: 1280, height: 800 });
      await settled(current);
      await dismissTokenDialog(current);
      await projectRow(current, "delta").waitFor({ timeout: 30_000 });
      const order = () => current.locator(`${TABLE} tbody tr[data-row-id]`).evaluateAll((rows) => rows.map((row) => row.getAttribute("aria-label")!.replace("Open details for ", "")));
      await expect.poll(async () => (await order()).length).toBe(4);

      const trashByKeyboard = async (name: string) => {
        await projectRow(current, name).focus();
        // Right along the row's controls to its Trash button.
        for (let i = 0; i < 30; i += 1) {
          if ((await current.evaluate(() => document.activeElement!.getAttribute("aria-label"))) === `Move ${name} to Trash`) break;
          await current.keyboard.press("ArrowRight");
        }
        expect(await current.evaluate(() => document.activeElement!.getAttribute("aria-label"))).toBe(`Move ${name} to Trash`);
        // The rescan after an earlier Trash can still run: as a user, wait until the button no
        // longer says why it waits.
        const waits = () => current.evaluate(() => (document.activeElement!.getAttribute("aria-disabled") === "true" ? (document.activeElement!.getAttribute("aria-description") ?? "disabled") : null));
        await expect.poll(waits, { timeout: 30_000 }).toBeNull();
        await current.keyboard.press("Enter");
        const dialog = current.getByRole("dialog", { name: `Move ${name} to Trash?` });
        await dialog.waitFor();
        await current.keyboard.type(name);
        await current.keyboard.press("Enter");
        await projectRow(current, name).waitFor({ state: "detached" });
      };
      const focusedRow = () => current.evaluate(() => document.activeElement?.closest("tr")?.getAttribute("aria-label") ?? document.activeElement?.tagName);

      const start = await order();
      await trashByKeyboard(start[1]);
      await expect.poll(focusedRow).toBe(`Open details for ${start[2]}`);
      await keepScreenshot(current, "sight-trash-next-row");
      // The last row: the one before it.
      await trashByKeyboard(start[3]);
      await expect.poll(focusedRow).toBe(`Open details for ${start[2]}`);
      // The next Tab goes on from the table, not from the page's top.
      expect(await current.evaluate(() => document.activeElement!.matches(":focus-visible"))).toBe(true);
      await expectAccessible(current);

      // From the bulk bar: the dialog gives the focus back to the bar's button, and the bar goes
      // with the selection; the focus goes to the table.
      await projectRow(current, start[0]).getByRole("checkbox", { name: `Select ${start[0]}` }).focus();
      await current.keyboard.press("Space");
      await current.getByRole("toolbar", { name: "Bulk actions" }).getByRole("button", { name: "Move to Trash…" }).focus();
      await current.keyboard.press("Enter");
      await current.getByRole("dialog", { name: `Move ${start[0]} to Trash?` }).waitFor();
      await current.keyboard.type(start[0]);
      await current.keyboard.press("Enter");
      await projectRow(current, start[0]).waitFor({ state: "detached" });
      await current.getByRole("toolbar", { name: "Bulk actions" }).waitFor({ state: "detached" });
      await expect.poll(focusedRow).toBe(`Open details for ${start[2]}`);
      await current.close();
    } finally {
      await local.stop();
    }
  });
});
