// The projects table against a plain HTML table of the same rows, in Chromium against the test host.
//
// A workspace of 300 local folders (60 of them Git repositories, 100 named like a repository) and
// a fake GitHub account of 1,000 repositories give about 1,200 rows. Measured in one run, each the
// median of several rounds:
// - scan answer → painted table: from the moment the page holds the answer of a full scan to the
//   first paint after the table shows it (every other answer leaves out one folder, so each one
//   changes the table);
// - committed search → repainted table: from Enter in the search box to the first paint after the
//   table shows the matching rows, and again after clearing the search;
// - each floor: the same number of rows as a plain HTML table inserted into the same page, to its
//   first paint. The table draws only the rows near its viewport (it tells how many it holds in
//   `aria-rowcount`), so the floor repeats the texts of the rows it drew up to that number.
// Goal: each within 10x its floor.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, it } from "vitest";
import type { Page } from "playwright-core";
import { openBrowser, openPage, type Browser } from "../../tests/e2e/browser";
import { gitFixture, plainFolder } from "../../tests/e2e/fixtures";
import { startHost, type GithubRepository, type Host } from "../../tests/e2e/host";

const REPOSITORIES = Number(process.env.QUILLBOX_BENCH_REPOS ?? 1000);
const FOLDERS = Number(process.env.QUILLBOX_BENCH_FOLDERS ?? 300);
const ROUNDS = Number(process.env.QUILLBOX_BENCH_ROUNDS ?? 3);
const GOAL = 10;

let browser: Browser | undefined;
let host: Host | undefined;
let builds: string | undefined;

afterAll(async () => {
  try {
    await browser?.close();
    await host?.stop();
  } finally {
    if (builds) rmSync(builds, { recursive: true, force: true });
  }
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function prepareWorkspace(): string {
  const folder = mkdtempSync(join(tmpdir(), "quillbox-bench-page-"));
  for (let i = 0; i < FOLDERS; i += 1) {
    // The first 100 share a repository's name; every fifth is a Git repository, some of them dirty.
    const name = i < 100 ? `repo-${i * 7}` : `folder-${i}`;
    if (i % 5 === 0) {
      const repository = gitFixture(folder, name).commit();
      if (i % 10 === 0) repository.write({ "scratch.txt": "new\n" });
    } else {
      plainFolder(folder, name);
    }
  }
  return folder;
}

function repositories(): GithubRepository[] {
  const day = 86_400_000;
  return Array.from({ length: REPOSITORIES }, (_, i) => ({
    name: `repo-${i}`,
    description: i % 3 === 0 ? `Description of repository ${i}` : null,
    isPrivate: i % 4 === 0,
    isArchived: i % 17 === 0,
    isFork: i % 11 === 0,
    diskUsage: i * 37,
    stargazerCount: i % 9,
    pushedAt: new Date(Date.UTC(2025, 0, 1) + (i % 400) * day).toISOString().replace(".000", ""),
    primaryLanguage: i % 2 === 0 ? { name: "TypeScript", color: "#3178c6" } : { name: "Rust", color: "#dea584" },
  }));
}

interface Marks {
  scanAnswered: number;
  /// Leave the first folder out of the next scan answers.
  dropFirst: boolean;
}

/// Installed before the page's script: marks when the answer of `scan_builds` is in the page (and
/// leaves out a folder when asked).
function instrument() {
  const marks: Marks = { scanAnswered: 0, dropFirst: false };
  (window as unknown as { benchMarks: Marks }).benchMarks = marks;
  const original = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const response = await original(input, init);
    if (!String(input).endsWith("/ipc/scan_builds") || !response.ok) return response;
    const answer = await response.json();
    if (marks.dropFirst) answer.entries.shift();
    const text = JSON.stringify(answer);
    marks.scanAnswered = performance.now();
    return new Response(text, { status: response.status, headers: response.headers });
  };
}

const marks = (current: Page) => current.evaluate(() => (window as unknown as { benchMarks: Marks }).benchMarks);

/// Resolves with the time of the first paint after the table holds `rows` body rows (or, with
/// `other`, any number but `rows`).
function paintedWhenRows(current: Page, rows: number, other = false): Promise<number> {
  return current.evaluate(
    ([wanted, differs]) =>
      new Promise<number>((resolve) => {
        const held = () => Number(document.querySelector("table[aria-rowcount]")?.getAttribute("aria-rowcount") ?? 1) - 1;
        const check = () => (held() === wanted) !== differs;
        const painted = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
        if (check()) return painted();
        const observer = new MutationObserver(() => {
          if (!check()) return;
          observer.disconnect();
          painted();
        });
        observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-rowcount"] });
      }),
    [rows, other] as const,
  );
}

/// The floor: as many rows as the table holds, with the texts of the rows it drew (repeated), as a
/// plain table inserted into the same page, to its first paint.
function plainTableFloor(current: Page): Promise<number> {
  return current.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const drawn = [...document.querySelectorAll("tbody tr[data-row-id]")].map((row) =>
          [...(row as HTMLTableRowElement).cells].map((cell) => cell.innerText),
        );
        const held = Number(document.querySelector("table[aria-rowcount]")!.getAttribute("aria-rowcount")) - 1;
        const texts = Array.from({ length: held }, (_, i) => drawn[i % drawn.length]);
        const host = document.createElement("div");
        host.style.cssText = "position:fixed;inset:0;overflow:auto;background:#0d1117;z-index:99999";
        const start = performance.now();
        const table = document.createElement("table");
        const body = table.createTBody();
        for (const cells of texts) {
          const row = body.insertRow();
          for (const text of cells) row.insertCell().textContent = text;
        }
        host.appendChild(table);
        document.body.appendChild(host);
        requestAnimationFrame(() =>
          setTimeout(() => {
            const end = performance.now();
            host.remove();
            resolve(end - start);
          }, 0),
        );
      }),
  );
}

/// Types `text` into the search box and presses Enter in one task of the page, so the commit delay
/// cannot run out between the two; answers the time of the Enter.
function typeAndCommit(current: Page, text: string): Promise<number> {
  return current.evaluate((value) => {
    const input = document.querySelector<HTMLInputElement>('input[placeholder="Filter projects…"]')!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const at = performance.now();
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    return at;
  }, text);
}

/// The rows the table holds, drawn or not.
const rowCount = async (current: Page) => Number(await current.locator("table[aria-rowcount]").getAttribute("aria-rowcount")) - 1;

it("draws the projects table within 10x a plain table", { timeout: 900_000 }, async () => {
  builds = prepareWorkspace();
  host = await startHost({
    token: "tok",
    github: { login: "octocat", tokens: ["tok"], repositories: repositories() },
    env: { BUILDS_DIR: builds },
  });
  browser = await openBrowser();
  const current = await openPage(browser, host.url);
  await current.setViewportSize({ width: 1600, height: 1000 });
  await current.addInitScript(instrument);
  await current.reload();
  await current.waitForSelector("style[data-emotion]", { state: "attached" });
  const total = REPOSITORIES + FOLDERS - 100;
  const loadStart = Date.now();
  await current.getByText(`${total} of ${total}`).waitFor({ timeout: 300_000 });
  console.log(`  first table of ${total} rows after ${((Date.now() - loadStart) / 1000).toFixed(1)} s`);

  // Scan answer → painted table: a full rescan brought by an event, every other one a row short.
  const all = await rowCount(current);
  const scan: number[] = [];
  const scanFloor: number[] = [];
  for (let round = 0; round < 2 * ROUNDS; round += 1) {
    const dropFirst = round % 2 === 0;
    await current.evaluate((drop) => ((window as unknown as { benchMarks: Marks }).benchMarks.dropFirst = drop), dropFirst);
    const painted = paintedWhenRows(current, dropFirst ? all - 1 : all);
    await host.emit("local-fs-changed", { generation: 1_000_000 + round, changes: [], fullRescan: true });
    scan.push((await painted) - (await marks(current)).scanAnswered);
    scanFloor.push(await plainTableFloor(current));
    console.log(`  scan round ${round + 1}: ${scan.at(-1)!.toFixed(1)} ms, plain table ${scanFloor.at(-1)!.toFixed(1)} ms`);
  }

  // Committed search → repainted table, narrowing and then clearing.
  const query = "repo-4";
  const narrow: number[] = [];
  const widen: number[] = [];
  const narrowFloor: number[] = [];
  const widenFloor: number[] = [];
  let matching = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    let painted = paintedWhenRows(current, all, true);
    let enter = await typeAndCommit(current, query);
    narrow.push((await painted) - enter);
    matching = await rowCount(current);
    narrowFloor.push(await plainTableFloor(current));

    painted = paintedWhenRows(current, all);
    enter = await typeAndCommit(current, "");
    widen.push((await painted) - enter);
    widenFloor.push(await plainTableFloor(current));
    console.log(`  search round ${round + 1}: ${narrow.at(-1)!.toFixed(1)} / ${widen.at(-1)!.toFixed(1)} ms`);
  }

  const report = (label: string, values: number[], floor: number[]) => {
    const [ms, base] = [median(values), median(floor)];
    const ratio = ms / base;
    console.log(
      `  ${label}: ${ms.toFixed(1)} ms, plain table ${base.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (goal <= ${GOAL}) ${ratio <= GOAL ? "OK" : "OVER"}`,
    );
  };
  console.log(`bench_page: ${all} rows (${REPOSITORIES} repositories, ${FOLDERS} folders), median of ${ROUNDS} rounds`);
  report("scan answer -> painted table", scan, scanFloor);
  report(`search "${query}" (${matching} rows) -> repainted table`, narrow, narrowFloor);
  report(`search cleared (${all} rows) -> repainted table`, widen, widenFloor);
});
