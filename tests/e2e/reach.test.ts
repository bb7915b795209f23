// The projects table at 1,200 rows as a user reaches it: ticking rows one after another by
// position never moves the rows, keyboard focus shows on rows and sort labels, the table is one
// Tab stop whose rows the arrow keys reach to the last, and in a short window a wheel over the
// table brings it into view before it scrolls its rows.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible, keepScreenshot, openBrowser, type Browser } from "./browser";
import { startHost, type Host } from "./host";
import { numberedRepositories, openTable as openRows, signedInAccount } from "./screen";

let browser: Browser;
let host: Host;

const ROWS = 1200;

beforeAll(async () => {
  browser = await openBrowser();
  host = await startHost(signedInAccount(numberedRepositories(ROWS, (i) => `Repository ${i}`)));
}, 600_000);

afterAll(async () => {
  await browser?.close();
  // Its fake account's bare repositories are deleted as it stops.
  await host?.stop(100_000);
});

const openTable = (width: number, height: number) => openRows(browser, host.url, ROWS, width, height);

const TABLE = "table[aria-rowcount]";

/// The table's scroller and the view's column around it, as the screen shows them.
function layout(current: Page) {
  return current.locator(TABLE).evaluate((table) => {
    const scroller = table.parentElement!;
    let column = scroller.parentElement!;
    while (getComputedStyle(column).overflowY !== "auto") column = column.parentElement!;
    const box = scroller.getBoundingClientRect();
    const view = column.getBoundingClientRect();
    return {
      tableTop: box.top,
      tableBottom: box.bottom,
      viewTop: view.top,
      viewBottom: view.top + column.clientHeight,
      columnScroll: column.scrollTop,
      rowsScroll: scroller.scrollTop,
    };
  });
}

/// Checkboxes of the rows wholly in sight below the table's header, top to bottom, not ticked.
function boxesInSight(current: Page) {
  return current.locator(TABLE).evaluate((table) => {
    const scroller = table.parentElement!;
    const top = Math.max(table.querySelector("thead")!.getBoundingClientRect().bottom, 0);
    const bottom = Math.min(scroller.getBoundingClientRect().bottom, window.innerHeight);
    return [...table.querySelectorAll<HTMLElement>("tbody tr[data-row-id]")]
      .filter((row) => {
        const box = row.getBoundingClientRect();
        return box.top >= top && box.bottom <= bottom;
      })
      .map((row) => row.querySelector<HTMLInputElement>('input[type="checkbox"]')!)
      .filter((box) => !box.checked)
      .map((box) => {
        const rect = box.getBoundingClientRect();
        return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
      })
      .sort((a, b) => a.y - b.y);
  });
}

const firstRowTop = (current: Page) => current.locator(`${TABLE} tbody tr[data-row-id]`).first().evaluate((row) => row.getBoundingClientRect().top);

describe("ticking rows one after another", () => {
  for (const [width, height] of [
    [1000, 650],
    [1920, 1080],
  ]) {
    it(`leaves 60 of 60 selected at ${width}x${height}, the rows staying where they were`, async () => {
      const current = await openTable(width, height);
      try {
        // The user brings the table into view with the wheel over it.
        const start = await layout(current);
        await current.mouse.move(width / 2, Math.min(start.tableTop + 60, height - 10));
        for (let i = 0; i < 20 && (await layout(current)).tableBottom > (await layout(current)).viewBottom + 0.5; i += 1) {
          await current.mouse.wheel(0, 120);
          await current.waitForTimeout(30);
        }
        let clicks = 0;
        while (clicks < 60) {
          const boxes = await boxesInSight(current);
          expect(boxes.length).toBeGreaterThan(0);
          const before = await firstRowTop(current);
          // One target after another, each where it was seen before the first click.
          for (const box of boxes.slice(0, 60 - clicks)) {
            await current.mouse.click(box.x, box.y);
            clicks += 1;
          }
          expect(await firstRowTop(current)).toBe(before);
          if (clicks < 60) {
            // On to the next rows: the wheel over the table, then the rows that came are drawn.
            await current.mouse.move(boxes[0].x, boxes[0].y);
            await current.mouse.wheel(0, boxes.at(-1)!.y - boxes[0].y + 30);
            await expect.poll(async () => (await boxesInSight(current)).length).toBeGreaterThan(0);
          }
        }
        const bar = current.getByRole("toolbar", { name: "Bulk actions" });
        await expect.poll(() => bar.getByText(/^\d+ selected$/).innerText()).toBe("60 selected");
        expect(await current.locator(`${TABLE} tbody input[type="checkbox"]:checked`).count()).toBeLessThanOrEqual(60);
        await keepScreenshot(current, `reach-ticked-${width}x${height}`);
      } finally {
        await current.close();
      }
    });
  }
});

/// The look of the focused element and of a like one at rest.
function focusLook(current: Page, restSelector: string) {
  return current.evaluate((selector) => {
    const look = (element: Element) => {
      const style = getComputedStyle(element);
      return { outline: `${style.outlineStyle} ${style.outlineWidth}`, outlineColor: style.outlineColor, background: style.backgroundColor };
    };
    const focused = document.activeElement!;
    return { focused: look(focused), rest: look(document.querySelector(selector)!), visible: focused.matches(":focus-visible") };
  }, restSelector);
}

/// Contrast ratio of two CSS colours (rgb or rgba, alpha ignored).
function contrast(first: string, second: string): number {
  const luminance = (color: string) => {
    const [r, g, b] = color.match(/[\d.]+/g)!.slice(0, 3).map((part) => {
      const value = Number(part) / 255;
      return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

const focusedRowIndex = (current: Page) => current.evaluate(() => document.activeElement?.closest("tr")?.getAttribute("aria-rowindex") ?? null);
const focusInTable = (current: Page) => current.evaluate((selector) => document.querySelector(selector)!.contains(document.activeElement), TABLE);

describe("the table by keyboard", () => {
  it("is one Tab stop, shows the focus on rows and sort labels, and its arrows reach row 1,200", { timeout: 300_000 }, async () => {
    const current = await openTable(1280, 800);
    try {
      // From the toolbar's last button, Tab reaches the table in a press or two.
      await current.getByRole("button", { name: "Activity log" }).focus();
      let presses = 0;
      while (!(await focusInTable(current)) && presses < 20) {
        await current.keyboard.press("Tab");
        presses += 1;
      }
      console.log(`Tab presses from "Activity log" into the table: ${presses}`);
      expect(presses).toBeLessThanOrEqual(3);
      expect(await focusedRowIndex(current)).toBe("2");

      // A keyboard-focused row shows a ring of at least 3:1 against the table's surface.
      const row = await focusLook(current, `${TABLE} tbody tr[aria-rowindex="3"]`);
      expect(row.visible).toBe(true);
      expect(row.rest.outline).toMatch(/^none/);
      expect(row.focused.outline).toMatch(/^solid 2px/);
      expect(contrast(row.focused.outlineColor, "rgb(22, 27, 34)")).toBeGreaterThanOrEqual(3);
      expect(row.focused.background).not.toBe(row.rest.background);
      await keepScreenshot(current, "reach-row-focus-1280x800");

      // Up into the header, then along it to the "Stars" sort label.
      await current.keyboard.press("ArrowUp");
      for (let i = 0; i < 30 && (await current.evaluate(() => document.activeElement?.textContent)) !== "Stars"; i += 1)
        await current.keyboard.press("ArrowRight");
      const label = await focusLook(current, `${TABLE} thead th[aria-label="Size column"] [role="button"]`);
      expect(label.visible).toBe(true);
      expect(label.rest.outline).toMatch(/^none/);
      expect(label.focused.outline).toMatch(/^solid 2px/);
      expect(contrast(label.focused.outlineColor, "rgb(22, 27, 34)")).toBeGreaterThanOrEqual(3);
      await keepScreenshot(current, "reach-sort-label-focus-1280x800");

      // Down to the first row, then one Tab leaves the table, one Shift+Tab comes back to the row.
      await current.keyboard.press("ArrowDown");
      expect(await focusedRowIndex(current)).toBe("2");
      await current.keyboard.press("Tab");
      expect(await focusInTable(current)).toBe(false);
      // Past the table: nothing of the page follows it, so the focus leaves the page's elements.
      expect(
        await current.evaluate((selector) => {
          const active = document.activeElement;
          return !active || active === document.body || !!(document.querySelector(selector)!.compareDocumentPosition(active) & Node.DOCUMENT_POSITION_FOLLOWING);
        }, TABLE),
      ).toBe(true);
      await current.keyboard.press("Shift+Tab");
      expect(await focusedRowIndex(current)).toBe("2");

      // Page Down moves a page of rows at a time, the rows scrolled past drawn anew around the
      // focused one; End reaches the last row.
      for (let i = 0; i < 3; i += 1) await current.keyboard.press("PageDown");
      const page = (Number(await focusedRowIndex(current)) - 2) / 3;
      expect(page).toBeGreaterThanOrEqual(5);
      console.log(`Page Down crosses ${page} rows: ${Math.ceil((ROWS - 1) / page)} presses from row 1 to row ${ROWS}`);
      await current.keyboard.press("End");
      expect(await focusedRowIndex(current)).toBe(String(ROWS + 1));
      expect(await current.evaluate(() => document.activeElement!.getAttribute("aria-label"))).toBe("Open details for repo-1199");
      await current.keyboard.press("ArrowUp");
      expect(await focusedRowIndex(current)).toBe(String(ROWS));
      await current.keyboard.press("ArrowDown");
      await current.keyboard.press("Home");
      expect(await focusedRowIndex(current)).toBe("2");
      await current.keyboard.press("End");
      expect(await focusedRowIndex(current)).toBe(String(ROWS + 1));
      // Into the row's controls and back out.
      await current.keyboard.press("ArrowRight");
      expect(await current.evaluate(() => document.activeElement!.getAttribute("aria-label"))).toBe("Open details for repo-1199");
      expect(await current.evaluate(() => document.activeElement!.tagName)).toBe("BUTTON");
      await current.keyboard.press("ArrowRight");
      await current.keyboard.press("Space");
      await expect.poll(() => current.getByRole("toolbar", { name: "Bulk actions" }).getByText("1 selected").count()).toBe(1);
      await current.keyboard.press("ArrowLeft");
      await current.keyboard.press("ArrowLeft");
      expect(await focusedRowIndex(current)).toBe(String(ROWS + 1));
      // Enter on the row opens its details.
      await current.keyboard.press("Enter");
      await current.getByRole("dialog").or(current.getByRole("presentation").filter({ hasText: "repo-1199" })).first().waitFor();
      await keepScreenshot(current, "reach-last-row-1280x800");
      await current.keyboard.press("Escape");
      await expectAccessible(current);
    } finally {
      await current.close();
    }
  });
});

describe("a short window", () => {
  it("brings the table into view with a wheel over it before scrolling its rows, and on focus", async () => {
    const current = await openTable(1000, 650);
    try {
      const start = await layout(current);
      console.log(`1000x650: the table starts at y=${Math.round(start.tableTop)}, the view ends at ${Math.round(start.viewBottom)}`);
      expect(start.tableBottom).toBeGreaterThan(start.viewBottom);
      expect(start.tableTop).toBeLessThan(start.viewBottom);
      // Over the visible strip of the table.
      await current.mouse.move(500, (start.tableTop + start.viewBottom) / 2);
      for (let i = 0; i < 5; i += 1) await current.mouse.wheel(0, 100);
      await expect.poll(async () => (await layout(current)).columnScroll).toBeGreaterThan(0);
      expect((await layout(current)).rowsScroll).toBe(0);
      for (let i = 0; i < 20 && (await layout(current)).tableBottom > (await layout(current)).viewBottom + 0.5; i += 1) {
        await current.mouse.wheel(0, 100);
        await current.waitForTimeout(30);
      }
      const shown = await layout(current);
      expect(shown.tableBottom).toBeLessThanOrEqual(shown.viewBottom + 0.5);
      expect(shown.tableTop).toBeGreaterThanOrEqual(shown.viewTop - 0.5);
      expect(shown.rowsScroll).toBe(0);
      await keepScreenshot(current, "reach-wheel-1000x650");
      // Only then the rows.
      await current.mouse.wheel(0, 300);
      await expect.poll(async () => (await layout(current)).rowsScroll).toBeGreaterThan(0);

      // Back at the top, the focus coming in by Tab brings the table into view as well.
      await current.evaluate((selector) => {
        let column = document.querySelector(selector)!.parentElement!.parentElement!;
        while (getComputedStyle(column).overflowY !== "auto") column = column.parentElement!;
        column.scrollTop = 0;
      }, TABLE);
      await current.getByRole("button", { name: "Activity log" }).focus();
      for (let i = 0; i < 20 && !(await focusInTable(current)); i += 1) await current.keyboard.press("Tab");
      const focused = await layout(current);
      expect(focused.tableBottom).toBeLessThanOrEqual(focused.viewBottom + 0.5);
      expect(focused.tableTop).toBeGreaterThanOrEqual(focused.viewTop - 0.5);
    } finally {
      await current.close();
    }
  });

  it("draws the rows of a far scroll before the next frame", async () => {
    const current = await openTable(1280, 800);
    try {
      // As a dragged scroll bar thumb moves: 1,200 px a frame, each position checked in its frame.
      const empty = await current.locator(TABLE).evaluate(async (table) => {
        const scroller = table.parentElement!;
        const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
        const covered = () => {
          const box = scroller.getBoundingClientRect();
          const header = table.querySelector("thead")!.getBoundingClientRect().bottom;
          const rows = [...table.querySelectorAll("tbody tr[data-row-id]")].map((row) => row.getBoundingClientRect());
          return rows.some((row) => row.top <= header + 1 && row.bottom >= header + 1) && rows.some((row) => row.top <= box.bottom - 1 && row.bottom >= box.bottom - 1);
        };
        let misses = 0;
        for (let i = 0; i < 40; i += 1) {
          scroller.scrollTop += 1200;
          // The scroll event comes before the next frame's callbacks, which see what it drew.
          await frame();
          if (!covered()) misses += 1;
        }
        return misses;
      });
      expect(empty).toBe(0);
    } finally {
      await current.close();
    }
  });
});
