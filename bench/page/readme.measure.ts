// The README viewer against a 2 MB plain-text README, in Chromium against the test
// host: READMEs built to be costly (many inline elements, one long word, many table cells, cells
// spanning a thousand columns, unclosed elements) are each timed from the click that opens the drawer to the first paint after the whole
// README is drawn, and beside it the longest the page did not answer meanwhile (the longest gap
// between two turns of a ping loop). The README answers are in the page's cache after the first
// round, so the rounds time the cleaning and the drawing. Median of at least 3 rounds; one ratio
// per README against the plain text (as large as the largest of them). Goal: each within 3x.
import { readFileSync } from "node:fs";
import { afterAll, it } from "vitest";
import type { Page } from "playwright-core";
import { openBrowser, openPage, type Browser } from "../../tests/e2e/browser";
import { startHost, type Host } from "../../tests/e2e/host";
import { settled } from "../../tests/e2e/screen";

const ROUNDS = Math.max(3, Number(process.env.QUILLBOX_BENCH_README_ROUNDS ?? 3));
/// QUILLBOX_BENCH_README_ONLY=WORD measures only the READMEs whose name holds WORD, beside the baseline.
const ONLY = process.env.QUILLBOX_BENCH_README_ONLY || null;
const GOAL = 3;

/// Each README, under the 2 MiB limit; the first is the baseline.
const READMES: [string, string][] = [
  ["plain", `<p>${"Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(9)}</p>\n`.repeat(3_800)],
  ["inline-40k", `<p>${"<i>a</i>".repeat(40_000)}</p>`],
  ["inline-230k", `<p>${"<i>a</i>".repeat(230_000)}</p>`],
  ["word", `<p>${"a".repeat(1_900_000)}</p>`],
  ["cells-385k", `<table>${`<tr>${"<td>".repeat(10)}`.repeat(38_500)}</table>`],
  ["unclosed-380k", "<div>".repeat(380_000)],
  // 1,999 cells spanning a thousand columns each: in rows of their own, in one row (15 s in one
  // frame before spans were bounded), and beside a cell each in a table drawn as runs of rows.
  ["colspan-rows", `<table>${'<tr><td colspan="1000">c</td></tr>'.repeat(1_999)}</table>`],
  ["colspan-row", `<table><tr>${'<td colspan="1000">c</td>'.repeat(1_999)}</tr></table>`],
  ["colspan-split", `<table>${'<tr><td colspan="1000">c</td><td>d</td></tr>'.repeat(1_999)}</table>`],
  // What opening the drawer costs with a README of a few words.
  ["short", "<p>Hello</p>"],
].filter(([name], index) => index === 0 || !ONLY || name.includes(ONLY)) as [string, string][];

let browser: Browser | undefined;
let host: Host | undefined;

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function closeDrawer(current: Page, name: string) {
  await current.keyboard.press("Escape");
  await current.getByRole("region", { name: `Details of ${name}` }).waitFor({ state: "detached" });
  await new Promise((done) => setTimeout(done, 200));
}

it("measures READMEs built to be costly against a 2 MB plain-text README", { timeout: 1_800_000 }, async () => {
  host = await startHost({
    token: "tok",
    github: { login: "octocat", tokens: ["tok"], repositories: READMES.map(([name, readme]) => ({ name, readme })) },
  });
  browser = await openBrowser();
  const current = await openPage(browser, host.url);
  await current.setViewportSize({ width: 1280, height: 800 });
  await settled(current);
  await current.getByRole("button", { name: "Open details for plain" }).waitFor({ timeout: 60_000 });
  // The measuring function bench/window's probe uses in the real window.
  await current.evaluate(readFileSync(new URL("../window/readme-draw.js", import.meta.url), "utf8"));

  const results: { name: string; bytes: number; values: number[]; longest: number[] }[] = [];
  for (const [name, readme] of READMES) results.push({ name, bytes: readme.length, values: [], longest: [] });
  // The first opening of each fetches its README; the rounds after it are timed.
  for (let round = 0; round <= ROUNDS; round += 1) {
    for (const entry of results) {
      const { ms, longest } = await current.evaluate(
        (name) => (window as unknown as { openReadmeAndDraw(name: string): Promise<{ ms: number; longest: number }> }).openReadmeAndDraw(name),
        entry.name,
      );
      if (round > 0) {
        entry.values.push(ms);
        entry.longest.push(longest);
      }
      await closeDrawer(current, entry.name);
    }
  }

  const base = median(results[0].values);
  console.log(`bench_page_readme: click to README drawn, median of ${ROUNDS} rounds, against a 2 MB plain-text README`);
  for (const { name, bytes, values, longest } of results) {
    const ms = median(values);
    const ratio = ms / base;
    console.log(
      `  ${name} (${(bytes / 1e6).toFixed(2)} MB): ${ms.toFixed(0)} ms, ratio ${ratio.toFixed(2)} (goal <= ${GOAL}) ${ratio <= GOAL ? "OK" : "OVER"}; ` +
        `page held at most ${Math.max(...longest).toFixed(0)} ms at a time`,
    );
  }
});
