// Loaded by bench/window's probe build after probe.js: in the dialogs run, measures in the real
// window the dialogs bench/page measures in Chromium (dialogs.measure.ts), each beside the plain
// page of the same items drawn in the same window (dialog-bench.js, shared by both). Keys and
// Escape are real keys, typed by the run script through xdotool when asked through `bench_ask`,
// one at a time, each timed from its keydown to the first frame after it. The workspace: 1,000
// "f-pub-…", 1,000 "f-oth-…" and 500 "f-ext-…" folders, 2,500 repositories on the fake GitHub (the
// descriptions of the first 1,000 begin with "First"), 500 activity entries; the tags and
// resources are saved here, then the page is loaded again. The label manager's Tags tab is opened
// once after each of five page loads, the figures kept in the session's storage meanwhile.
const DIALOG_ROUNDS = 5;
const HALF = 1000;
const LARGE = 2500;
const TYPED = "typed text";
const RESOURCES = 100;
const TAGS = 200;
const BULK_BAR = '[role=toolbar][aria-label="Bulk actions"] button';

// bench/page gives the page `benchAsk` and serves it from its test host over HTTP.
const ask = (request) => (window.benchAsk ? window.benchAsk(request) : ipc("bench_ask", request));
async function ipc(command, args = {}) {
  const base = location.protocol.startsWith("http") ? "/ipc/" : "ipc://localhost/";
  const answer = await fetch(`${base}${command}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  if (!answer.ok) throw new Error(`${command}: ${await answer.text()}`);
  return answer.json();
}

/// Resolves once `found()` answers something, with it; fails after `ms`.
async function waitFor(what, found, ms = 60_000) {
  const end = performance.now() + ms;
  for (;;) {
    const value = found();
    if (value) return value;
    if (performance.now() > end) throw new Error(`${what} did not happen within ${ms / 1000} s`);
    await pause(50);
  }
}

/// The tags and the resources of repo-0000, as bench/page saves them; answers whether it saved.
async function seedMetadata() {
  const store = await ipc("load_project_metadata");
  if (store.tags.length >= TAGS) return false;
  const pad = (index) => String(index).padStart(4, "0");
  store.tags = Array.from({ length: TAGS }, (_, index) => ({ id: `tag-${index}`, label: `tag ${pad(index)}`, color: "#58a6ff", description: "", order: 100 + index }));
  const resources = Array.from({ length: RESOURCES }, (_, index) => ({
    id: `resource-${index}`,
    label: `Resource ${index}`,
    url: `https://example.com/${index}`,
    kind: "website",
    provider: "Vercel",
    environment: index % 2 === 0 ? "production" : null,
    notes: "",
    pinned: index % 10 === 0,
    source: "manual",
    sourceKey: null,
    evidence: null,
    createdAt: 1,
    updatedAt: 1,
  }));
  store.projects["github:octocat/repo-0000"] = { categoryId: null, tagIds: ["tag-1"], roleId: null, priority: null, pillarIds: [], notes: "", resources };
  await ipc("save_project_metadata", { store });
  return true;
}

async function search(text, rows) {
  const painted = paintedWhenRows(rows, false);
  typeAndCommit(text);
  await painted;
  await pause(300);
}

async function selectAll(on) {
  const box = document.querySelector('[aria-label="Select all visible projects"]');
  if (box.checked !== on) box.click();
  await waitFor("the bulk bar", () => (document.querySelector(BULK_BAR) !== null) === on);
  await pause(300);
}

/// Types TYPED into the focused field, one real key at a time; answers each key's time.
async function typeKeys() {
  const bench = window.dialogBench;
  bench.keys = [];
  bench.armed = true;
  for (const [index, character] of [...TYPED].entries()) {
    await ask({ key: character === " " ? "space" : character });
    await waitFor(`key ${index + 1}`, () => bench.keys.length > index);
  }
  bench.armed = false;
  return bench.keys;
}

/// Presses Escape until `gone()`: a tooltip shown on the control that takes the focus back takes a
/// press of its own.
async function escape(gone) {
  for (let press = 0; press < 3 && !gone(); press += 1) {
    await ask({ key: "Escape" });
    await waitFor("closing", gone, 2_000).catch(() => null);
  }
  await waitFor("closing", gone);
  await pause(150);
}
const noDialog = () => document.querySelector("[role=dialog]") === null;

async function open(selector, text, until, press = false) {
  const ms = await window.dialogBench.open(selector, text, until, press);
  if (Number.isNaN(ms)) throw new Error(`${until} did not show within a minute of a click on ${selector} ${text ?? ""}`);
  return ms;
}

/// The floors of a plain page of the same items: its first paint, and keys typed into its field.
async function floors(kind, count, withKeys, name, round) {
  await pause(100);
  const first = await window.dialogBench.plain(kind, count);
  await shot(`${name}-plain`, round);
  const keys = withKeys ? await typeKeys() : [];
  window.dialogBench.dropPlain();
  return { open: first, keys };
}

/// `strict`: held to twice its plain page, with no allowance.
const entry = (label, strict = false) => ({ label, open: [], openFloor: [], keys: [], keyFloor: [], strict });
/// The window's screen in this state, kept by the run script (with SCREENSHOT_DIR).
const shot = (name, round) => (round === 0 ? ask({ shot: name }) : Promise.resolve());

/// The input just after the label reading `text` in the dialog (a field with its label).
function fieldOf(text) {
  const label = [...document.querySelectorAll("[role=dialog] label")].find((element) => element.textContent.replace(/\s*\*$/, "") === text);
  return label && (document.getElementById(label.htmlFor) ?? label.nextElementSibling?.querySelector("input"));
}

const TAGS_KEPT = "quillbox-bench-tags-tab";

/// One round of the label manager's Tags tab, in a page just loaded: its first opening, and the
/// next one (back from Categories), then the plain page of the same controls. Answers the entries
/// once every round is in, else loads the page again for the next one.
async function measureTagsTab(round) {
  const kept = JSON.parse(sessionStorage.getItem(TAGS_KEPT) ?? "null") ?? [entry(`Tags tab, first opening after a page load, ${TAGS} tags`, true), entry(`Tags tab, next opening, ${TAGS} tags`, true)];
  const [first, next] = kept;
  const pad = (index) => String(index).padStart(4, "0");
  const firstTag = `[role=dialog] input[aria-label="tag ${pad(0)} color"]`;
  const tab = (name) => [...document.querySelectorAll("[role=dialog] [role=tab]")].find((element) => element.textContent === name);
  [...document.querySelectorAll("button")].find((button) => button.textContent.startsWith("Filters")).click();
  (await waitFor("Manage labels", () => [...document.querySelectorAll("button")].find((button) => button.textContent === "Manage labels"))).click();
  await waitFor("the Categories tab", () => tab("Categories")?.getAttribute("aria-selected") === "true");
  await pause(300);
  first.open.push(await open("[role=dialog] [role=tab]", "Tags", firstTag));
  await shot("tags-tab", round);
  tab("Categories").click();
  await waitFor("the Categories tab", () => document.querySelector(firstTag) === null);
  await pause(300);
  next.open.push(await open("[role=dialog] [role=tab]", "Tags", firstTag));
  await escape(noDialog);
  const floor = (await floors("inputs", TAGS, false, "tags-tab", round)).open;
  first.openFloor.push(floor);
  next.openFloor.push(floor);
  if (first.open.length < DIALOG_ROUNDS) {
    sessionStorage.setItem(TAGS_KEPT, JSON.stringify(kept));
    location.reload();
    return new Promise(() => {});
  }
  sessionStorage.removeItem(TAGS_KEPT);
  return kept;
}

async function measureDialogs() {
  if (await seedMetadata()) {
    location.reload();
    return new Promise(() => {});
  }
  const results = [];
  const only = (await ask({ only: true })).split(",").filter(Boolean);
  const wanted = (label) => only.length === 0 || only.some((word) => label.includes(word));
  try {
    const total = held();
    if (total !== 2 * LARGE) throw new Error(`the table holds ${total} rows, not ${2 * LARGE}`);
    if (wanted("Tags tab")) {
      const round = JSON.parse(sessionStorage.getItem(TAGS_KEPT) ?? "null")?.[0].open.length ?? 0;
      results.push(...(await measureTagsTab(round)));
    }

    /// A dialog opened by a button of the bulk bar over the rows `query` finds, timed to its items,
    /// with keys typed into its field.
    const bulk = async (label, name, query, button, until, kind, count, field, strict = false) => {
      if (!wanted(label)) return;
      const measured = entry(label, strict);
      await search(query, count);
      await selectAll(true);
      for (let round = 0; round < DIALOG_ROUNDS; round += 1) {
        await pause(150);
        measured.open.push(await open(BULK_BAR, button, until));
        await shot(name, round);
        if (field !== null) {
          await pause(150);
          (await waitFor("the dialog's field", field)).focus();
          measured.keys.push(...(await typeKeys()));
        }
        await escape(noDialog);
        const floor = await floors(kind, count, field !== null, name, round);
        measured.openFloor.push(floor.open);
        measured.keyFloor.push(...floor.keys);
      }
      await selectAll(false);
      await search("", total);
      results.push(measured);
    };
    const chips = '[role=dialog] [aria-label="Selected projects"] [data-item-id]';
    const confirmation = () => document.querySelector("[role=dialog] input");

    await bulk(`bulk publish, ${HALF} folders`, "bulk-publish", "f-pub-", "Publish private", "[role=dialog] .MuiPaper-outlined input", "cards", HALF, () => fieldOf("Description (optional)"));
    await bulk(`Initialize Git, ${HALF} folders`, "initialize-git", "f-pub-", "Initialize Git", chips, "chips", HALF, null);
    // The confirmations at two sizes each.
    await bulk(`Move to Trash, ${HALF} folders`, "move-to-trash", "f-pub-", "Move to Trash", chips, "chips", HALF, confirmation, true);
    await bulk(`Move to Trash, ${LARGE} folders`, "move-to-trash-all", "f-", "Move to Trash", chips, "chips", LARGE, confirmation, true);

    const activity = entry("activity log, 500 entries");
    for (let round = 0; wanted(activity.label) && round < DIALOG_ROUNDS; round += 1) {
      await pause(150);
      activity.open.push(await open("button", "Activity log", '[role=dialog] [data-testid="activity-entry"]'));
      await shot("activity-log", round);
      await escape(noDialog);
      activity.openFloor.push((await floors("entries", 500, false, "activity-log", round)).open);
    }
    if (wanted(activity.label)) results.push(activity);

    const tags = entry(`filters' Tags list, ${TAGS} tags`);
    const listbox = () => document.querySelector("[role=listbox] [role=option]");
    for (let round = 0; wanted(tags.label) && round < DIALOG_ROUNDS; round += 1) {
      [...document.querySelectorAll("button")].find((button) => button.textContent.startsWith("Filters")).click();
      const combobox = await waitFor("the Tags list's button", () =>
        [...document.querySelectorAll("[role=combobox]")].find((element) => /^Tags/.test(document.getElementById(element.getAttribute("aria-labelledby")?.split(" ")[0] ?? "")?.textContent ?? "")),
      );
      combobox.setAttribute("data-bench", "tags");
      await pause(150);
      // The list opens on the press of the button, as a native select does.
      tags.open.push(await open("[data-bench=tags]", null, "[role=listbox] [role=option]", true));
      await shot("tags", round);
      // The list, then the filters.
      await escape(() => !listbox());
      await escape(() => document.querySelector("[data-bench=tags]") === null);
      await pause(150);
      tags.openFloor.push((await floors("options", TAGS, false, "tags", round)).open);
    }
    if (wanted(tags.label)) results.push(tags);

    // The drawer of the project with the resources, its resources dialog, and the Label of one of them.
    const drawer = entry(`details drawer, ${RESOURCES} resources`);
    const dialog = entry(`resources dialog, ${RESOURCES} resources`);
    const region = '[role=region][aria-label="Details of repo-0000"]';
    const paper = ".MuiDialog-paper[role=dialog]";
    for (let round = 0; wanted("resources") && round < DIALOG_ROUNDS; round += 1) {
      await search("repo-0000", 1);
      drawer.open.push(await open('[aria-label="Open details for repo-0000"]', null, `${region} [data-item-id="resource-0"]`));
      await shot("details-drawer", round);
      await pause(150);
      // The drawer is a dialog too: the resources dialog is the one with a dialog's paper.
      dialog.open.push(await open(`${region} button`, "Manage", `${paper} [data-item-id="resource-0"]`));
      await pause(150);
      // A project at 100 resources is full ("Add resource" is disabled): a resource is edited.
      document.querySelector(`${paper} [data-item-id="resource-0"] [aria-label="Edit resource"]`).click();
      (await waitFor("the Label field", () => fieldOf("Label"))).focus();
      dialog.keys.push(...(await typeKeys()));
      await shot("resources-dialog", round);
      await escape(() => document.querySelector(paper) === null);
      await escape(() => document.querySelector(region) === null);
      const floor = await floors("resources", RESOURCES, true, "resources", round);
      drawer.openFloor.push(floor.open);
      dialog.openFloor.push(floor.open);
      dialog.keyFloor.push(...floor.keys);
    }
    if (wanted("resources")) {
      results.push(drawer, dialog);
      await search("", total);
    }

    await bulk(`Delete from GitHub, ${HALF} repositories`, "delete-from-github", "First repository", "Delete from GitHub", chips, "chips", HALF, confirmation, true);
    await bulk(`Delete from GitHub, ${LARGE} repositories`, "delete-from-github-all", "repo-", "Delete from GitHub", chips, "chips", LARGE, confirmation, true);
    return { dialogs: results };
  } catch (error) {
    return { dialogs: results, error: `${error}\n${error?.stack ?? ""}` };
  }
}
