// The dialogs that list many items, in Chromium against the test host, each against a plain HTML
// page of the same items inserted into the same page in the same run.
//
// A workspace of 2,500 plain folders (1,000 named "f-pub-…", 1,000 "f-oth-…", 500 "f-ext-…") and a
// fake GitHub account of 2,500 repositories (the descriptions of the first 1,000 begin with
// "First"), the first with 100 saved resources; 200 tags and 500 activity entries. Each opening is
// timed in the page from the click to the first paint after the dialog shows its items; each key
// from its keydown to the first paint after it (typed by the browser's own input, one key at a
// time). The floors: a plain page of the same items (their texts, a field where the dialog has
// one) to its first paint, and a key typed into that page's field. Median of the rounds; goals: an
// opening within 3x its floor plus 100 ms, a key within 3x its floor plus one frame (16.7 ms); the
// confirmations (Trash, Delete from GitHub) and the label manager's Tags tab within 2x.
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { projectResource } from "../../ui/src/projects/fixtures";
import { openBrowser, openPage } from "../../tests/e2e/browser";
import { benchRun, median } from "./harness";
import { plainFolder } from "../../tests/e2e/fixtures";
import { startHost, type GithubRepository } from "../../tests/e2e/host";
import { settled } from "../../tests/e2e/screen";

const HALF = Number(process.env.QUILLBOX_BENCH_DIALOG_ITEMS ?? 1000);
/// The larger confirmations: every folder, and every repository.
const LARGE = Math.round(2.5 * HALF);
const ROUNDS = Math.max(3, Number(process.env.QUILLBOX_BENCH_ROUNDS ?? 5));
const KEYS = "typed text";
const FRAME = 1000 / 60;
const OPEN_ALLOWANCE = 100;
const RESOURCES = 100;
const ACTIVITY = 500;
const TAGS = 200;
/// QUILLBOX_BENCH_ONLY=WORD,… measures only the dialogs whose label holds one of the words.
const ONLY = process.env.QUILLBOX_BENCH_ONLY?.split(",").filter(Boolean) ?? [];
const wanted = (label: string) => ONLY.length === 0 || ONLY.some((word) => label.includes(word));

const parts = benchRun();
/// A chip of a dialog's list of the projects it acts on.
const CHIP = '[role=dialog] [aria-label="Selected projects"] [data-item-id]';
const pad = (index: number) => String(index).padStart(4, "0");

/// The plain page of a dialog's items (bench/window/dialog-bench.js draws it).
type PlainKind = "cards" | "chips" | "resources" | "inputs" | "entries" | "options";

/// What bench/window/dialog-bench.js installs in the page.
interface DialogBench {
  /// Clicks the first element of `selector` holding `text` and resolves with the time to the first
  /// paint after an element of `until` is in the document.
  open(selector: string, text: string | null, until: string, press: boolean): Promise<number>;
  /// The times of the keys typed while armed, from keydown to the first paint after it.
  keys: number[];
  armed: boolean;
  /// A plain page of `count` items of `kind` to its first paint; it stays, with a field focused,
  /// until `dropPlain`.
  plain(kind: PlainKind, count: number): Promise<number>;
  dropPlain(): void;
}

type Window = { dialogBench: DialogBench };
async function open(current: Page, selector: string, text: string | null, until: string, press = false): Promise<number> {
  const ms = await Promise.race([
    current.evaluate(([s, t, u, p]) => (window as unknown as Window).dialogBench.open(s as string, t, u as string, p as boolean), [selector, text, until, press] as const),
    new Promise<number>((resolve) => setTimeout(() => resolve(Number.NaN), 70_000)),
  ]);
  if (Number.isNaN(ms)) throw new Error(`${until} did not show within a minute of a click on ${selector} ${text ?? ""}`);
  return ms;
}
const plain = (current: Page, kind: PlainKind, count: number) =>
  current.evaluate(([k, n]) => (window as unknown as Window).dialogBench.plain(k as PlainKind, n as number), [kind, count] as const);
const dropPlain = (current: Page) => current.evaluate(() => (window as unknown as Window).dialogBench.dropPlain());
const arm = (current: Page, on: boolean) =>
  current.evaluate((value) => {
    const b = (window as unknown as Window).dialogBench;
    if (value) b.keys = [];
    b.armed = value;
    return b.keys;
  }, on);
const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/// Types `KEYS` one key at a time into the focused field and answers each key's time.
async function typeKeys(current: Page): Promise<number[]> {
  await arm(current, true);
  for (let index = 0; index < KEYS.length; index += 1) {
    await current.keyboard.press(KEYS[index] === " " ? "Space" : KEYS[index]);
    await current.waitForFunction((count) => (window as unknown as Window).dialogBench.keys.length > count, index);
  }
  return arm(current, false);
}

/// The floors of a plain page of the same items: its first paint, and keys typed into its field.
async function floors(current: Page, kind: PlainKind, count: number, withKeys: boolean) {
  await pause(100);
  const first = await plain(current, kind, count);
  const keys = withKeys ? await typeKeys(current) : [];
  await dropPlain(current);
  return { open: first, keys };
}

interface Entry {
  label: string;
  open: number[];
  openFloor: number[];
  keys: number[];
  keyFloor: number[];
  /// Held to twice its plain page, with no allowance.
  strict?: boolean;
}

/// One line per dialog, printed as soon as it is measured.
function report({ label, open: opened, openFloor, keys, keyFloor, strict = false }: Entry) {
  const [ms, base] = [median(opened), median(openFloor)];
  const goal = strict ? 2 * base : 3 * base + OPEN_ALLOWANCE;
  let line = `  ${label}: opens in ${ms.toFixed(1)} ms, plain page ${base.toFixed(1)} ms, ratio ${(ms / base).toFixed(2)} (goal <= ${goal.toFixed(0)} ms) ${ms <= goal ? "OK" : "OVER"}`;
  if (keys.length > 0) {
    const [key, keyBase] = [median(keys), median(keyFloor)];
    const keyGoal = strict ? 2 * keyBase : 3 * keyBase + FRAME;
    line += `; a key ${key.toFixed(1)} ms (slowest ${Math.max(...keys).toFixed(1)}), plain page ${keyBase.toFixed(1)} ms, ratio ${(key / keyBase).toFixed(2)} (goal <= ${keyGoal.toFixed(0)} ms) ${key <= keyGoal ? "OK" : "OVER"}`;
  }
  console.log(`bench_page_dialogs (median of ${ROUNDS} rounds):${line}`);
}

/// The first `HALF` are found by "First repository", all by "repo-".
function repositories(): GithubRepository[] {
  return Array.from({ length: LARGE }, (_, index) => ({
    name: `repo-${pad(index)}`,
    pushedAt: "2025-05-01T10:00:00Z",
    description: index < HALF ? `First repository ${index}` : `Repository ${index}`,
  }));
}

function catalog(): string {
  const activity = Array.from({ length: ACTIVITY }, (_, index) => ({
    id: `${1_750_000_000_000 - index * 60_000}-${index}`,
    timestamp: 1_750_000_000_000 - index * 60_000,
    action: ["publish", "checkout", "trash", "initialize-git"][index % 4],
    target: `Dev-One/f-pub-${pad(index)}`,
    outcome: index % 9 === 0 ? "failed" : "success",
    message: index % 3 === 0 ? `Step ${index} finished with a note that runs over a line or two` : null,
  }));
  return JSON.stringify({ schemaVersion: 3, links: [], protections: [], activity, discoveries: [], agentSessions: [] });
}

it("measures the dialogs that list many items against plain pages of the same items", { timeout: 1_800_000 }, async () => {
  const builds = (parts.builds = mkdtempSync(join(tmpdir(), "quillbox-bench-dialogs-")));
  for (let index = 0; index < HALF; index += 1) {
    plainFolder(builds, `f-pub-${pad(index)}`);
    plainFolder(builds, `f-oth-${pad(index)}`);
  }
  for (let index = 2 * HALF; index < LARGE; index += 1) plainFolder(builds, `f-ext-${pad(index)}`);
  const host = (parts.host = await startHost({
    token: "tok",
    github: { login: "octocat", tokens: ["tok"], repositories: repositories() },
    env: { BUILDS_DIR: builds },
    dataFiles: { "catalog.json": catalog() },
  }));
  const loaded = await host.ipc("load_project_metadata");
  const store = loaded.body as { tags: unknown[]; projects: Record<string, unknown> };
  store.tags = Array.from({ length: TAGS }, (_, index) => ({ id: `tag-${index}`, label: `tag ${pad(index)}`, color: "#58a6ff", description: "", order: 100 + index }));
  const resources = Array.from({ length: RESOURCES }, (_, index) =>
    projectResource({
      id: `resource-${index}`,
      label: `Resource ${index}`,
      url: `https://example.com/${index}`,
      provider: "Vercel",
      environment: index % 2 === 0 ? "production" : null,
      pinned: index % 10 === 0,
    }),
  );
  store.projects["github:octocat/repo-0000"] = { categoryId: null, tagIds: ["tag-1"], roleId: null, priority: null, pillarIds: [], notes: "", resources };
  const saved = await host.ipc("save_project_metadata", { store });
  if (saved.status !== 200) throw new Error(`metadata not saved: ${JSON.stringify(saved.body)}`);

  const browser = (parts.browser = await openBrowser());
  const current = await openPage(browser, host.url);
  // A step that never happens fails the run with its name rather than holding it.
  current.setDefaultTimeout(60_000);
  await current.setViewportSize({ width: 1600, height: 1000 });
  // The same measuring script as the real window's probe (bench/window).
  await current.addInitScript(readFileSync(new URL("../window/dialog-bench.js", import.meta.url), "utf8"));
  const total = 2 * LARGE;
  /// A fresh page: the whole table listed and settled.
  const load = async () => {
    await current.reload();
    await current.getByText(`${total} of ${total}`).waitFor({ timeout: 300_000 });
    await settled(current);
  };
  console.log(`  waiting for ${total} rows`);
  await load();
  console.log("  rows listed");

  const search = async (text: string, rows: number) => {
    const box = current.getByPlaceholder("Filter projects…");
    await box.fill(text);
    await box.press("Enter");
    await current.getByText(`${rows} of ${total}`).waitFor({ timeout: 60_000 });
  };
  const selectAll = (on: boolean) => current.getByRole("checkbox", { name: "Select all visible projects" }).setChecked(on);
  /// Presses Escape until `layer` is gone: a tooltip shown on the control that takes the focus
  /// back takes a press of its own.
  const escapeUntilGone = async (layer: Locator) => {
    for (let press = 0; press < 4; press += 1) {
      await current.keyboard.press("Escape");
      if (await layer.waitFor({ state: "detached", timeout: 2_000 }).then(() => true, () => false)) break;
    }
    await layer.waitFor({ state: "detached" });
    await pause(150);
  };
  const closeDialog = () => escapeUntilGone(current.getByRole("dialog"));

  /// A dialog opened by a button of the bulk bar, timed to its items, with keys typed into its field.
  const measureDialog = async (label: string, button: string, until: string, kind: PlainKind, count: number, field: string | null, strict = false) => {
    if (!wanted(label)) return;
    console.log(`  measuring ${label}`);
    const entry: Entry = { label, open: [], openFloor: [], keys: [], keyFloor: [], strict };
    for (let round = 0; round < ROUNDS; round += 1) {
      await pause(150);
      entry.open.push(await open(current, '[role=toolbar][aria-label="Bulk actions"] button', button, until));
      if (field !== null) {
        await pause(150);
        await current.locator(field).first().focus();
        entry.keys.push(...(await typeKeys(current)));
      }
      await closeDialog();
      const floor = await floors(current, kind, count, field !== null);
      entry.openFloor.push(floor.open);
      entry.keyFloor.push(...floor.keys);
    }
    report(entry);
  };

  // The label manager's Tags tab: its first opening after a page load, and the next one (back from
  // Categories), each timed to the first paint that shows its first tag, against a plain page of the
  // same controls (a colour, two fields and three buttons a tag).
  if (wanted("Tags tab")) {
    console.log("  measuring the Tags tab");
    const first: Entry = { label: `Tags tab, first opening after a page load, ${TAGS} tags`, open: [], openFloor: [], keys: [], keyFloor: [], strict: true };
    const next: Entry = { label: `Tags tab, next opening, ${TAGS} tags`, open: [], openFloor: [], keys: [], keyFloor: [], strict: true };
    const firstTag = `[role=dialog] input[aria-label="tag ${pad(0)} color"]`;
    for (let round = 0; round < ROUNDS; round += 1) {
      if (round > 0) await load();
      await current.getByRole("button", { name: /^Filters/ }).click();
      await current.getByRole("button", { name: "Manage labels" }).click();
      const manager = current.getByRole("dialog", { name: "Manage project organization" });
      await manager.getByRole("tab", { name: "Categories", selected: true }).waitFor();
      await pause(300);
      first.open.push(await open(current, "[role=dialog] [role=tab]", "Tags", firstTag));
      await manager.getByRole("tab", { name: "Categories" }).click();
      await current.locator(firstTag).waitFor({ state: "detached" });
      await pause(300);
      next.open.push(await open(current, "[role=dialog] [role=tab]", "Tags", firstTag));
      await closeDialog();
      const floor = (await floors(current, "inputs", TAGS, false)).open;
      first.openFloor.push(floor);
      next.openFloor.push(floor);
    }
    report(first);
    report(next);
  }

  await search("f-pub-", HALF);
  await selectAll(true);
  await measureDialog(`bulk publish, ${HALF} folders`, "Publish private", "[role=dialog] .MuiPaper-outlined input", "cards", HALF, '[role=dialog] label:text-is("Description (optional)") + div input');
  await measureDialog(`Initialize Git, ${HALF} folders`, "Initialize Git", CHIP, "chips", HALF, null);
  await selectAll(false);

  // The confirmations, each at two sizes: a key re-draws the field and its button, whatever the list.
  const confirmation = async (label: string, query: string, count: number, button: string) => {
    if (!wanted(label)) return;
    await search(query, count);
    await selectAll(true);
    await measureDialog(label, button, CHIP, "chips", count, "[role=dialog] input", true);
    await selectAll(false);
  };
  await confirmation(`Move to Trash, ${HALF} folders`, "f-pub-", HALF, "Move to Trash");
  await confirmation(`Move to Trash, ${LARGE} folders`, "f-", LARGE, "Move to Trash");

  await search("", total);

  if (wanted("activity")) {
    const entry: Entry = { label: `activity log, ${ACTIVITY} entries`, open: [], openFloor: [], keys: [], keyFloor: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      await pause(150);
      entry.open.push(await open(current, "button", "Activity log", '[role=dialog] [data-testid="activity-entry"]'));
      await closeDialog();
      entry.openFloor.push((await floors(current, "entries", ACTIVITY, false)).open);
    }
    report(entry);
  }

  if (wanted("tags")) {
    const entry: Entry = { label: `filters' Tags list, ${TAGS} tags`, open: [], openFloor: [], keys: [], keyFloor: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      await current.getByRole("button", { name: /^Filters/ }).click();
      const tags = current.getByRole("combobox", { name: /^Tags/ });
      await tags.waitFor();
      await tags.evaluate((element) => element.setAttribute("data-bench", "tags"));
      await pause(150);
      // The list opens on the press of the button, as a native select does.
      entry.open.push(await open(current, "[data-bench=tags]", null, "[role=listbox] [role=option]", true));
      // The list, then the filters: one left open would take the Escapes meant for the drawer.
      await escapeUntilGone(current.getByRole("listbox"));
      await escapeUntilGone(tags);
      entry.openFloor.push((await floors(current, "options", TAGS, false)).open);
    }
    report(entry);
  }

  // The drawer of the project with the resources, its resources dialog, and the Label of one of them.
  if (wanted("resources")) {
    const drawer: Entry = { label: `details drawer, ${RESOURCES} resources`, open: [], openFloor: [], keys: [], keyFloor: [] };
    const dialog: Entry = { label: `resources dialog, ${RESOURCES} resources`, open: [], openFloor: [], keys: [], keyFloor: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      // The Escape that closes the drawer may reach the search box too.
      await search("repo-0000", 1);
      await pause(150);
      drawer.open.push(await open(current, '[aria-label="Open details for repo-0000"]', null, '[role=region][aria-label="Details of repo-0000"] [data-item-id="resource-0"]'));
      await pause(150);
      // The drawer is a dialog too: the resources dialog is the one with a dialog's paper.
      dialog.open.push(await open(current, '[role=region][aria-label="Details of repo-0000"] button', "Manage", '.MuiDialog-paper[role=dialog] [data-item-id="resource-0"]'));
      await pause(150);
      // A project at 100 resources is full ("Add resource" is disabled): a resource is edited.
      const resourcesDialog = current.getByRole("dialog", { name: "Project resources · repo-0000" });
      await resourcesDialog.locator('[data-item-id="resource-0"]').getByRole("button", { name: "Edit resource" }).click();
      await resourcesDialog.getByLabel("Label").focus();
      dialog.keys.push(...(await typeKeys(current)));
      await escapeUntilGone(resourcesDialog);
      await escapeUntilGone(current.getByRole("region", { name: "Details of repo-0000" }));
      const floor = await floors(current, "resources", RESOURCES, true);
      drawer.openFloor.push(floor.open);
      dialog.openFloor.push(floor.open);
      dialog.keyFloor.push(...floor.keys);
    }
    report(drawer);
    report(dialog);
    await search("", total);
  }

  await confirmation(`Delete from GitHub, ${HALF} repositories`, "First repository", HALF, "Delete from GitHub");
  await confirmation(`Delete from GitHub, ${LARGE} repositories`, "repo-", LARGE, "Delete from GitHub");
  await settled(current);
});
