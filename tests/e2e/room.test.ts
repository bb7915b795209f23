// Room for the projects table at the window's minimum inner size and at two common ones: with the
// summary strip and the Action Center above it, the table keeps at least its header and eight
// compact rows once the user scrolls the view's column to it, and still scrolls by itself with its
// header in place.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot, openBrowser, openPage, type Browser } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { startHost, type Host } from "./host";
import { closeMessages, settled } from "./screen";

let browser: Browser;
let host: Host;

const REPOSITORIES = 40;
/// Repositories without a description: their rows are a line shorter.
const PLAIN = 20;
const TOTAL = REPOSITORIES + PLAIN + 7;

beforeAll(async () => {
  browser = await openBrowser();
  host = await startHost({
    token: "tok",
    github: {
      login: "octocat",
      tokens: ["tok"],
      repositories: [
        ...Array.from({ length: REPOSITORIES }, (_, i) => ({
          name: `service-${i}`,
          description: `The service number ${i}, with a description long enough to be cut at the column's edge`,
          isPrivate: i % 3 === 0,
          pushedAt: "2025-05-01T10:00:00Z",
          primaryLanguage: { name: "TypeScript", color: "#3178c6" },
        })),
        // Pushed long ago, so they come after the others in the default order.
        ...Array.from({ length: PLAIN }, (_, i) => ({ name: `plain-${i}`, description: null, pushedAt: "2020-01-01T00:00:00Z" })),
      ],
    },
  });
  // Git folders, some dirty, so the Action Center has queues to show.
  for (let i = 0; i < 6; i += 1) {
    const repository = gitFixture(host.buildsDir, `work-${i}`).commit();
    if (i % 2 === 0) repository.write({ "notes.txt": "draft\n" });
  }
  plainFolder(host.buildsDir, "scratch");
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

/// Body rows wholly inside both the table's scrolled area below its header and the window.
function rowsInView(current: Page) {
  return current.evaluate(() => {
    const scroller = document.querySelector("table[aria-rowcount]")!.parentElement!;
    // The header cells are the sticky ones.
    const header = scroller.querySelector("thead th")!.getBoundingClientRect();
    const box = scroller.getBoundingClientRect();
    const top = Math.max(header.bottom, 0);
    const bottom = Math.min(box.bottom, window.innerHeight);
    const rows = [...scroller.querySelectorAll("tbody tr[data-row-id]")].map((row) => row.getBoundingClientRect());
    return {
      heights: rows.slice(0, 10).map((rect) => Math.round(rect.height)),
      rows: rows.filter((rect) => rect.top >= top - 0.5 && rect.bottom <= bottom + 0.5).length,
      headerInView: header.top >= 0 && header.bottom <= window.innerHeight,
      headerTop: header.top - box.top,
      scrollsItself: scroller.scrollHeight > scroller.clientHeight,
      // Nothing reaches past the table's own edge, so the table scrolls sideways only when it is
      // wider than its area.
      overhang: scroller.scrollWidth - Math.max(scroller.clientWidth, Math.ceil(scroller.querySelector("table")!.getBoundingClientRect().width)),
    };
  });
}

describe("room for the projects table", () => {
  for (const [width, height] of [
    [1000, 650],
    [1280, 800],
    [1920, 1080],
  ]) {
    it(`shows at least eight rows at ${width}x${height}`, async () => {
      const current = await openPage(browser, host.url);
      try {
        await current.setViewportSize({ width, height });
        await current.getByText(`${TOTAL} of ${TOTAL}`).waitFor();
        await current.getByRole("button", { name: /Dirty/ }).waitFor();
        await settled(current);
        await closeMessages(current);

        // The user scrolls the view to the table (a no-op where it is in view already).
        await current.locator("table[aria-rowcount]").evaluate((table) => table.parentElement!.scrollIntoView({ block: "end" }));
        const before = await rowsInView(current);
        console.log(`${width}x${height}: ${before.rows} rows in view, row heights ${before.heights.join(" ")}`);
        expect(before.rows).toBeGreaterThanOrEqual(8);
        expect(before.headerInView).toBe(true);
        expect(before.scrollsItself).toBe(true);
        expect(before.overhang).toBeLessThanOrEqual(0);
        await keepScreenshot(current, `room-${width}x${height}`);

        // The table scrolls on its own, its header staying at the top of its area. The rows that
        // come into view are drawn once the scroll event has arrived, a frame or more later.
        await current.locator("table[aria-rowcount]").evaluate((table) => (table.parentElement!.scrollTop = 400));
        await expect.poll(async () => (await rowsInView(current)).rows).toBeGreaterThanOrEqual(8);
        expect((await rowsInView(current)).headerTop).toBe(0);
        await keepScreenshot(current, `room-${width}x${height}-scrolled`);
      } finally {
        await current.close();
      }
    });
  }
});

describe("the rows of a new search", () => {
  it("fill the table's area in their first frame, whether shorter or taller than the rows before", async () => {
    const current = await openPage(browser, host.url);
    try {
      // The whole table in the window: no rows below its edge hide what the frame leaves empty.
      await current.setViewportSize({ width: 1920, height: 1080 });
      await current.getByText(`${TOTAL} of ${TOTAL}`).waitFor();
      await current.getByRole("button", { name: /Dirty/ }).waitFor();
      await settled(current);
      await closeMessages(current);
      await current.locator("table[aria-rowcount]").evaluate((table) => table.parentElement!.scrollIntoView({ block: "end" }));
      const search = current.getByPlaceholder("Filter projects…");
      // Taller rows, shorter ones, then the taller ones again under the shorter ones' heights.
      for (const [query, count] of [
        ["service-", REPOSITORIES],
        ["plain-", PLAIN],
        ["", TOTAL],
      ] as const) {
        // Watched from before the search: the frame that first shows its count.
        const empty = current.evaluate(
          (count) =>
            new Promise<{ above: number; below: number }>((resolve) => {
              const shown = () => [...document.querySelectorAll("[aria-live=polite]")].some((node) => node.textContent === count);
              const observer = new MutationObserver(() => {
                if (!shown()) return;
                observer.disconnect();
                requestAnimationFrame(() => {
                  const scroller = document.querySelector("table[aria-rowcount]")!.parentElement!;
                  const header = scroller.querySelector("thead th")!.getBoundingClientRect();
                  const box = scroller.getBoundingClientRect();
                  const rows = [...scroller.querySelectorAll("tbody tr[data-row-id]")].map((row) => row.getBoundingClientRect());
                  const top = Math.max(header.bottom, 0);
                  const bottom = Math.min(box.bottom, window.innerHeight);
                  resolve({
                    above: Math.max(0, Math.round(Math.min(...rows.map((row) => row.top)) - top)),
                    below: Math.max(0, Math.round(bottom - Math.max(...rows.map((row) => row.bottom)))),
                  });
                });
              });
              observer.observe(document.body, { childList: true, subtree: true, characterData: true });
            }),
          `${count} of ${TOTAL}`,
        );
        await search.fill(query);
        await search.press("Enter");
        expect(await empty, `rows of "${query}"`).toEqual({ above: 0, below: 0 });
        // Once measured, the rows keep their heights, and those below come a frame or two later.
        await expect.poll(async () => (await rowsInView(current)).rows).toBeGreaterThanOrEqual(8);
      }
    } finally {
      await current.close();
    }
  });
});
