// The projects screen's interactions against a plain HTML table of the rows the table draws, in
// Chromium against the test host.
//
// A workspace of 300 local folders (60 of them Git repositories, 100 named like a repository) and
// a fake GitHub account of 1,000 repositories give about 1,200 rows. Each interaction is timed in
// the page from its event (an answer in the page, Enter, a click) to the first paint after the
// screen shows its result; each floor is a plain table of as many rows as the virtualised table
// has drawn once it settled (with the texts of those rows), inserted into the same page, to its
// first paint. Median of at least 5 rounds each; one ratio per line. Goal: each within 3x.
//
// QUILLBOX_BENCH_PROFILE=DIR (bench/page/run --profile) serves the profiling build found in DIR
// instead (names kept, React's profiling renderer), records a CPU profile and a trace of every
// interaction and prints where the time went: functions by self time, the modules they come from,
// the components React rendered with their render time, and the browser's style, layout and paint
// work.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import type { Page } from "playwright-core";
import { openBrowser, openPage } from "../../tests/e2e/browser";
import { benchRun, median } from "./harness";
import { Profiler, serveProfilingBuild } from "./profiler";
import { gitFixture, plainFolder } from "../../tests/e2e/fixtures";
import { startHost, type GithubRepository } from "../../tests/e2e/host";
import { settled } from "../../tests/e2e/screen";

const REPOSITORIES = Number(process.env.QUILLBOX_BENCH_REPOS ?? 1000);
const FOLDERS = Number(process.env.QUILLBOX_BENCH_FOLDERS ?? 300);
const ROUNDS = Math.max(5, Number(process.env.QUILLBOX_BENCH_ROUNDS ?? 5));
const PROFILE_DIR = process.env.QUILLBOX_BENCH_PROFILE || null;
const GOAL = 3;
/// QUILLBOX_BENCH_ONLY=WORD measures only the interactions whose label holds WORD (the first table
/// always runs: it loads the page), for a quicker look at one of them while profiling.
const ONLY = process.env.QUILLBOX_BENCH_ONLY || null;
const wanted = (label: string) => !ONLY || label.includes(ONLY);

const parts = benchRun();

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

/// What the page side of the bench keeps on `window.bench`.
interface PageBench {
  /// When the answers of the scan and of the repository listing were last in the page.
  scanAnswered: number;
  listAnswered: number;
  /// Leave the first folder out of the next scan answers.
  dropFirst: boolean;
  /// The time from the later of those answers to the first paint of the full table after a load.
  firstTable: Promise<number>;
  /// Runs `action` and resolves with the time from it to the first paint after `check` holds.
  run(action: Action, check: Check): Promise<number>;
  /// A plain table of as many rows as the table drew, with their texts, to its first paint.
  floor(): Promise<number>;
  /// The elements of each drawn row, on average, and of each row of its plain table.
  elements(): { drawn: number; plain: number };
  /// React's commits since the last call: per component, renders and their own render time.
  renders(): Record<string, { count: number; ms: number }>;
}

type Action =
  | { kind: "search"; text: string }
  | { kind: "click"; selector: string; text?: string }
  | { kind: "emit" };
type Check =
  | { kind: "rows"; rows: number; other?: boolean }
  | { kind: "count"; text: string; other?: boolean }
  | { kind: "firstRowChanged" }
  | { kind: "statistics" };

/// Installed before the page's script.
function instrument([profiling, fullCount]: [boolean, string]) {
  const bench = {
    scanAnswered: 0,
    listAnswered: 0,
    dropFirst: false,
  } as PageBench;
  (window as unknown as { bench: PageBench }).bench = bench;
  const original = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const response = await original(input, init);
    const url = String(input);
    if (url.endsWith("/ipc/fetch_all_repos") && response.ok) {
      const text = await response.text();
      bench.listAnswered = performance.now();
      return new Response(text, { status: response.status, headers: response.headers });
    }
    if (!url.endsWith("/ipc/scan_builds") || !response.ok) return response;
    const answer = await response.json();
    if (bench.dropFirst) answer.entries.shift();
    const text = JSON.stringify(answer);
    bench.scanAnswered = performance.now();
    return new Response(text, { status: response.status, headers: response.headers });
  };

  const rowCount = () => Number(document.querySelector("table[aria-rowcount]")?.getAttribute("aria-rowcount") ?? 1) - 1;
  const countText = () =>
    [...document.querySelectorAll("[aria-live=polite]")].filter((node) => node.checkVisibility()).map((node) => node.textContent ?? "").find((text) => / of \d+$/.test(text)) ?? "";
  const firstRow = () => document.querySelector("tbody tr[data-row-id]")?.getAttribute("data-row-id") ?? null;

  bench.run = (action, check) =>
    new Promise<number>((resolve) => {
      let test: () => boolean;
      if (check.kind === "rows") test = () => (rowCount() === check.rows) !== !!check.other;
      else if (check.kind === "count") test = () => (countText() === check.text) !== !!check.other;
      else if (check.kind === "statistics") test = () => [...document.querySelectorAll("h1")].some((node) => node.textContent === "Statistics") && !document.querySelector("table[aria-rowcount]")?.checkVisibility();
      else {
        const before = firstRow();
        test = () => firstRow() !== before;
      }
      let at = 0;
      let done = false;
      const settle = () => {
        if (done || !test()) return;
        done = true;
        observer.disconnect();
        requestAnimationFrame(() =>
          setTimeout(() => {
            // An answer's time is known only once it arrived.
            if (action.kind === "emit") at = bench.scanAnswered;
            resolve(performance.now() - at);
          }, 0),
        );
      };
      const observer = new MutationObserver(settle);
      observer.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
      if (action.kind === "search") {
        const input = document.querySelector<HTMLInputElement>('input[placeholder="Filter projects…"]')!;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, action.text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        // Typed and committed in one task, so the commit delay cannot run out in between.
        at = performance.now();
        input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      } else if (action.kind === "click") {
        const target = [...document.querySelectorAll<HTMLElement>(action.selector)].find(
          (element) => action.text === undefined || element.textContent?.includes(action.text),
        )!;
        at = performance.now();
        target.click();
      }
    });

  // The first full table after a load: watched from the start, timed from the later answer.
  bench.firstTable = new Promise<number>((resolve) => {
    let done = false;
    const observer = new MutationObserver(() => {
      if (done || countText() !== fullCount || !document.querySelector("tbody tr[data-row-id]")) return;
      done = true;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - Math.max(bench.scanAnswered, bench.listAnswered)), 0));
    });
    observer.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  });

  bench.elements = () => {
    const rows = [...document.querySelectorAll("tbody tr[data-row-id]")];
    const each = (count: number) => Math.round(count / Math.max(1, rows.length));
    return {
      drawn: each(rows.reduce((sum, row) => sum + 1 + row.querySelectorAll("*").length, 0)),
      plain: each(rows.reduce((sum, row) => sum + 1 + (row as HTMLTableRowElement).cells.length, 0)),
    };
  };

  bench.floor = () =>
    new Promise<number>((resolve) => {
      const texts = [...document.querySelectorAll("tbody tr[data-row-id]")].map((row) =>
        [...(row as HTMLTableRowElement).cells].map((cell) => cell.innerText),
      );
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
    });

  // React's profiling renderer keeps each fiber's own render time; the devtools hook sees every
  // commit. Only the profiling build fills these in.
  let renders: Record<string, { count: number; ms: number }> = {};
  bench.renders = () => {
    const taken = renders;
    renders = {};
    return taken;
  };
  if (!profiling) return;
  interface Fiber {
    type: unknown;
    child: Fiber | null;
    sibling: Fiber | null;
    alternate: Fiber | null;
    flags: number;
    selfBaseDuration?: number;
  }
  const nameOf = (type: unknown): string | null => {
    if (typeof type === "function") return (type as { displayName?: string; name: string }).displayName ?? type.name;
    if (type && typeof type === "object") {
      const inner = type as { render?: unknown; type?: unknown; displayName?: string };
      return inner.displayName ?? nameOf(inner.render ?? inner.type);
    }
    return null;
  };
  const count = (fiber: Fiber) => {
    const name = nameOf(fiber.type);
    if (!name) return;
    const entry = (renders[name] ??= { count: 0, ms: 0 });
    entry.count += 1;
    entry.ms += fiber.selfBaseDuration ?? 0;
  };
  // As React's developer tools tell a render: a new fiber was mounted; an old one rendered when it
  // did work (the PerformedWork flag); a subtree whose child is the one of the previous tree was
  // left alone, and its stale fibers are not looked at.
  const PERFORMED_WORK = 1;
  const visit = (fiber: Fiber | null) => {
    for (let node = fiber; node; node = node.sibling) {
      const previous = node.alternate;
      if (!previous) {
        count(node);
        visit(node.child);
        continue;
      }
      if (node.flags & PERFORMED_WORK) count(node);
      if (node.child !== previous.child) visit(node.child);
    }
  };
  (window as unknown as { __REACT_DEVTOOLS_GLOBAL_HOOK__: object }).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    onCommitFiberRoot: (_id: number, root: { current: Fiber }) => visit(root.current.child),
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    checkDCE: () => {},
  };
}

const renders = (current: Page) => current.evaluate(() => (window as unknown as { bench: PageBench }).bench.renders());

const run = (current: Page, action: Action, check: Check) =>
  current.evaluate(([a, c]) => (window as unknown as { bench: PageBench }).bench.run(a, c), [action, check] as const);
// A pause first: what the page draws after an interaction's first paint (the rows of the margin, a
// frame later) is done before the floor is measured or the next interaction starts. The floor then
// starts just after a frame, as it would right after the interaction.
const floor = async (current: Page) => {
  await new Promise((done) => setTimeout(done, 100));
  await current.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  return current.evaluate(() => (window as unknown as { bench: PageBench }).bench.floor());
};


it("measures the projects screen against the drawn rows as a plain table", { timeout: 900_000 }, async () => {
  const builds = (parts.builds = prepareWorkspace());
  const host = (parts.host = await startHost({
    token: "tok",
    github: { login: "octocat", tokens: ["tok"], repositories: repositories() },
    env: { BUILDS_DIR: builds },
  }));
  const browser = (parts.browser = await openBrowser());
  const current = await openPage(browser, host.url);
  await current.setViewportSize({ width: 1600, height: 1000 });
  await serveProfilingBuild(current);
  const total = REPOSITORIES + FOLDERS - 100;
  const full = `${total} of ${total}`;
  await current.addInitScript(instrument, [!!PROFILE_DIR, full] as [boolean, string]);
  const profiler = new Profiler(current, () => renders(current));
  const results: { label: string; values: number[]; floors: number[] }[] = [];
  const measure = async (label: string, action: Action, check: Check, rounds = ROUNDS, between?: () => Promise<void>) => {
    const entry = { label, values: [] as number[], floors: [] as number[] };
    results.push(entry);
    await profiler.start();
    for (let round = 0; round < rounds; round += 1) {
      entry.values.push(await run(current, action, check));
      entry.floors.push(await floor(current));
      await between?.();
    }
    await profiler.stop(label);
    return entry;
  };

  // The first full table: a fresh start without any stored state, from the later of the scan's
  // and the listing's answers to the paint that shows every row.
  const first = { label: "first table once scan and listing answered", values: [] as number[], floors: [] as number[] };
  results.push(first);
  for (let round = 0; round < ROUNDS; round += 1) {
    await current.evaluate(() => localStorage.clear());
    if (round === ROUNDS - 1) await profiler.start();
    const loadStart = Date.now();
    await current.reload();
    await current.waitForFunction(() => (window as unknown as { bench?: PageBench }).bench !== undefined);
    first.values.push(await current.evaluate(() => (window as unknown as { bench: PageBench }).bench.firstTable));
    if (round === ROUNDS - 1) await profiler.stop(first.label);
    first.floors.push(await floor(current));
    console.log(`  load ${round + 1}: full table after ${((Date.now() - loadStart) / 1000).toFixed(1)} s`);
  }
  // Let the remaining loads (organization, catalog, activity) settle before the interactions.
  await current.getByRole("button", { name: /Dirty/ }).waitFor({ timeout: 120_000 });
  // QUILLBOX_BENCH_SCREENSHOT=FILE keeps a picture of the settled table, to compare two builds by.
  if (process.env.QUILLBOX_BENCH_SCREENSHOT) {
    await settled(current);
    await current.screenshot({ path: process.env.QUILLBOX_BENCH_SCREENSHOT });
  }
  const all = total;

  // Scan answer → repainted table: a full rescan brought by an event, every other one a row short.
  if (wanted("scan answer")) {
    const entry = { label: "scan answer -> repainted table", values: [] as number[], floors: [] as number[] };
    results.push(entry);
    await profiler.start();
    for (let round = 0; round < 2 * ROUNDS; round += 1) {
      const dropFirst = round % 2 === 0;
      await current.evaluate((drop) => ((window as unknown as { bench: PageBench }).bench.dropFirst = drop), dropFirst);
      const painted = run(current, { kind: "emit" }, { kind: "rows", rows: dropFirst ? all - 1 : all });
      await host.emit("local-fs-changed", { generation: 1_000_000 + round, changes: [], fullRescan: true });
      entry.values.push(await painted);
      entry.floors.push(await floor(current));
      // The work-queue strip comes back once the scan is over.
      await current.getByRole("button", { name: /Dirty/ }).waitFor();
    }
    await profiler.stop(entry.label);
  }

  // Committed search, narrowing and clearing, alternately.
  const query = "repo-4";
  if (wanted("search")) {
    const narrow = { label: `search "${query}" -> repainted table`, values: [] as number[], floors: [] as number[] };
    const widen = { label: "search cleared -> repainted table", values: [] as number[], floors: [] as number[] };
    results.push(narrow, widen);
    await profiler.start();
    for (let round = 0; round < ROUNDS; round += 1) {
      narrow.values.push(await run(current, { kind: "search", text: query }, { kind: "count", text: full, other: true }));
      narrow.floors.push(await floor(current));
      widen.values.push(await run(current, { kind: "search", text: "" }, { kind: "count", text: full }));
      widen.floors.push(await floor(current));
    }
    await profiler.stop("search");
  }

  // Sort change: the Project column's header, each click turning the order.
  if (wanted("sort")) await measure(
    "sort change (header) -> repainted table",
    { kind: "click", selector: 'th[aria-label="Project column"] .MuiTableSortLabel-root' },
    { kind: "firstRowChanged" },
  );

  // A work-queue click, and clearing it again.
  if (wanted("work queue")) {
    const select = { label: "work queue click -> repainted table", values: [] as number[], floors: [] as number[] };
    const clear = { label: "work queue cleared -> repainted table", values: [] as number[], floors: [] as number[] };
    results.push(select, clear);
    await profiler.start();
    for (let round = 0; round < ROUNDS; round += 1) {
      const queue = { kind: "click", selector: "button[value=dirty]" } as const;
      select.values.push(await run(current, queue, { kind: "count", text: full, other: true }));
      select.floors.push(await floor(current));
      clear.values.push(await run(current, queue, { kind: "count", text: full }));
      clear.floors.push(await floor(current));
    }
    await profiler.stop("work queue");
  }

  // Projects → statistics → projects, through the account menu and the statistics' back button.
  if (wanted("statistics")) {
    const out = { label: "projects -> statistics", values: [] as number[], floors: [] as number[] };
    const back = { label: "statistics -> projects", values: [] as number[], floors: [] as number[] };
    results.push(out, back);
    await profiler.start();
    for (let round = 0; round < ROUNDS; round += 1) {
      await current.getByRole("button", { name: "Open account menu" }).click();
      await current.getByRole("menuitem", { name: "Statistics" }).waitFor();
      out.values.push(await run(current, { kind: "click", selector: "li[role=menuitem]", text: "Statistics" }, { kind: "statistics" }));
      await current.getByRole("menu").waitFor({ state: "detached" });
      back.values.push(await run(current, { kind: "click", selector: "main button", text: "Projects" }, { kind: "count", text: full }));
      const base = await floor(current);
      out.floors.push(base);
      back.floors.push(base);
    }
    await profiler.stop("view switch");
  }

  // Let the last scans finish, so the host can stop promptly.
  await settled(current);
  const elements = await current.evaluate(() => (window as unknown as { bench: PageBench }).bench.elements());
  console.log(`bench_page: ${all} rows (${REPOSITORIES} repositories, ${FOLDERS} folders), median of ${ROUNDS} rounds`);
  console.log(`  elements per drawn row: ${elements.drawn}, per row of the plain table: ${elements.plain}`);
  for (const { label, values, floors } of results) {
    const [ms, base] = [median(values), median(floors)];
    const ratio = ms / base;
    console.log(
      `  ${label}: ${ms.toFixed(1)} ms, drawn rows as a plain table ${base.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (goal <= ${GOAL}) ${ratio <= GOAL ? "OK" : "OVER"}`,
    );
  }
});
