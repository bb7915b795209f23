// The screens of a 3,000-row portfolio in Chromium against the test host, each against a plain page
// of the same text and controls inserted into the same page and painted, in the same run: the
// measuring script is the real window's (bench/window/screens.js, with the probe's helpers), so
// both benches measure alike. The workspace: 2,000 local folders, every tenth a Git repository
// (every twentieth with a change), 200 of them named as repositories of the fake GitHub account of
// 1,200; 500 activity entries. The script seeds 1,000 tags and a project of 200 tags itself. Goal:
// each within 2x its plain page (medians of five rounds; a key's time against a key typed into
// the plain page's field). bench/page/run --profile tells where each screen's time goes.
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import { openBrowser, openPage } from "../../tests/e2e/browser";
import { gitFixture, plainFolder } from "../../tests/e2e/fixtures";
import { startHost, type GithubRepository } from "../../tests/e2e/host";
import { benchRun, median } from "./harness";
import { Profiler, serveProfilingBuild } from "./profiler";

const FOLDERS = 2000;
const LINKED = 200;
const REPOSITORIES = 1200;
const ACTIVITY = 500;
const GOAL = 2;
const pad = (index: number) => String(index).padStart(4, "0");

const parts = benchRun();

interface Screen {
  label: string;
  values: number[];
  floors: number[];
  keys?: number[];
  keyFloors?: number[];
}

interface ScreensResult {
  rows: number;
  screens: Screen[];
  error?: string;
}

/// One line per screen: its median against its plain page's, held to twice it.
function screenLines(result: ScreensResult): string[] {
  const verdict = (ms: number, base: number) => `ratio ${(ms / base).toFixed(2)} (goal <= ${GOAL}) ${ms <= GOAL * base ? "OK" : "MISSED"}`;
  return result.screens.filter(({ values }) => values.length > 0).map(({ label, values, floors, keys = [], keyFloors = [] }) => {
    const [ms, base] = [median(values), median(floors)];
    let line = `  ${label}: ${ms.toFixed(1)} ms, plain page ${base.toFixed(1)} ms, ${verdict(ms, base)}`;
    if (keys.length > 0) {
      const [key, keyBase] = [median(keys), median(keyFloors)];
      line += `; a key ${key.toFixed(1)} ms (slowest ${Math.max(...keys).toFixed(1)}), plain page ${keyBase.toFixed(1)} ms, ${verdict(key, keyBase)}`;
    }
    return line;
  });
}

function repositories(): GithubRepository[] {
  return Array.from({ length: REPOSITORIES }, (_, index) => ({
    name: `repo-${pad(index)}`,
    pushedAt: "2025-05-01T10:00:00Z",
    description: index % 3 === 0 ? `Description of repository ${index}` : null,
    isPrivate: index % 4 === 0,
  }));
}

function catalog(): string {
  const activity = Array.from({ length: ACTIVITY }, (_, index) => ({
    id: `${1_750_000_000_000 - index * 60_000}-${index}`,
    timestamp: 1_750_000_000_000 - index * 60_000,
    action: ["publish", "checkout", "trash", "initialize-git"][index % 4],
    target: `octocat/folder-${pad(index)}`,
    outcome: index % 9 === 0 ? "failed" : "success",
    message: index % 3 === 0 ? `Step ${index} finished with a note that runs over a line or two` : null,
  }));
  return JSON.stringify({ schemaVersion: 3, links: [], protections: [], activity, discoveries: [], agentSessions: [] });
}

it("measures the screens of 3,000 rows against plain pages of the same text and controls", { timeout: 1_800_000 }, async () => {
  const builds = (parts.builds = mkdtempSync(join(tmpdir(), "quillbox-bench-screens-")));
  for (let index = 0; index < FOLDERS; index += 1) {
    const name = index < LINKED ? `repo-${pad(index)}` : `folder-${pad(index)}`;
    if (index % 10 === 0) {
      const repository = gitFixture(builds, name).commit();
      if (index % 20 === 0) repository.write({ "scratch.txt": "new\n" });
    } else {
      plainFolder(builds, name);
    }
  }
  const host = (parts.host = await startHost({
    token: "tok",
    github: { login: "octocat", tokens: ["tok"], repositories: repositories() },
    env: { BUILDS_DIR: builds },
    dataFiles: { "catalog.json": catalog() },
  }));
  const browser = (parts.browser = await openBrowser());
  const current = await openPage(browser, host.url);
  await current.setViewportSize({ width: 1440, height: 900 });
  await serveProfilingBuild(current);
  const profiler = new Profiler(current);
  let done: (result: ScreensResult) => void = () => {};
  const reported = new Promise<ScreensResult>((resolve) => (done = resolve));
  // What the real window's run script does for the probe: real keys, and the figures once all are in.
  // With QUILLBOX_BENCH_PROFILE, each screen's rounds are profiled apart.
  await current.exposeFunction("benchAsk", async (request: { key?: string; profile?: string; label?: string }) => {
    if (request.key) await current.keyboard.press(request.key === "space" ? "Space" : request.key);
    else if (request.profile === "start") await profiler.start();
    else if (request.profile === "stop") await profiler.stop(request.label!);
    return "";
  });
  current.on("console", (message) => {
    if (message.text().startsWith("bench: ")) console.log(`  ${message.text().slice(7)}`);
  });
  current.on("pageerror", (error) => console.log(`  page error: ${error.message}`));
  await current.exposeFunction("benchReport", (result: ScreensResult) => done(result));
  const script = ["dialog-bench.js", "probe.js", "dialogs.js", "screens.js"].map((name) => readFileSync(new URL(`../window/${name}`, import.meta.url), "utf8"));
  await current.addInitScript(`window.benchScreens = true;\n${script.join("\n")}`);
  await current.reload();
  const result = await reported;
  console.log(`bench_page_screens: ${result.rows} rows, median of 5 rounds, against plain pages of the same text and controls`);
  for (const line of screenLines(result)) console.log(line);
  if (result.error) throw new Error(`the screens' measurement stopped: ${result.error}`);
});
