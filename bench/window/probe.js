// Loaded by bench/window's probe build only, after readme-draw.js and dialog-bench.js, before
// dialogs.js. In the real window, measures a committed search as bench/page does in Chromium: from
// Enter in the search box to the first frame after the table shows the matching rows, and again
// after clearing the search. In a workspace of README projects (readme-*), measures instead each
// README from the click that opens the drawer to the first frame after it is drawn, and the
// longest the page did not answer meanwhile, as bench/page does in Chromium. In the dialogs run,
// measures the dialogs (dialogs.js). Reports through `bench_report`.
const ROUNDS = 5;
const QUERY = "repo-4";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const held = () => Number(document.querySelector("table[aria-rowcount]")?.getAttribute("aria-rowcount") ?? 1) - 1;
const report = (value) =>
  window.benchReport?.(value) ??
  fetch("ipc://localhost/bench_report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(value),
  });

/// The time of the first frame after the table holds `rows` rows (or, with `other`, any other number).
function paintedWhenRows(rows, other) {
  return new Promise((resolve) => {
    const check = () => (held() === rows) !== other;
    const painted = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
    if (check()) return painted();
    const observer = new MutationObserver(() => {
      if (!check()) return;
      observer.disconnect();
      painted();
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-rowcount"] });
  });
}

/// Types `text` and presses Enter in one task, so the commit delay cannot run out between them;
/// answers the time of the Enter.
function typeAndCommit(text) {
  const input = document.querySelector('input[placeholder="Filter projects…"]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  const at = performance.now();
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  return at;
}

(async () => {
  // The whole workspace is in once the table has held the same rows for 3 s.
  let last = -1;
  let since = performance.now();
  for (;;) {
    await pause(250);
    const now = held();
    if (now !== last) [last, since] = [now, performance.now()];
    else if (now > 0 && performance.now() - since > 3000) break;
  }
  [...document.querySelectorAll("button")].find((button) => button.textContent === "Continue locally")?.click();
  await pause(1000);
  if (window.measureScreens && window.benchScreens) {
    await report(await window.measureScreens());
    return;
  }
  if (window.benchWindowDialogs) {
    await report(await measureDialogs());
    return;
  }
  if (readmeProjects().length > 0) {
    await report({ readmes: await measureReadmes() });
    return;
  }
  const all = held();
  const narrow = [];
  const widen = [];
  let matching = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    let painted = paintedWhenRows(all, true);
    let enter = typeAndCommit(QUERY);
    narrow.push((await painted) - enter);
    matching = held();
    await pause(300);
    painted = paintedWhenRows(all, false);
    enter = typeAndCommit("");
    widen.push((await painted) - enter);
    await pause(300);
  }
  await report({ rows: all, matching, query: QUERY, narrow, widen });
})();

const README_ROUNDS = 3;
const readmeProjects = () =>
  [...document.querySelectorAll("button[aria-label^='Open details for readme-']")].map((button) => button.getAttribute("aria-label").slice("Open details for ".length));

async function measureReadmes() {
  const results = {};
  const names = readmeProjects();
  // The first opening of each reads and renders its README; the rounds after it are timed.
  for (let round = 0; round <= README_ROUNDS; round += 1) {
    for (const name of names) {
      const { ms, longest } = await window.openReadmeAndDraw(name);
      if (round > 0) (results[name] ??= []).push({ ms, longest });
      document.querySelector('button[aria-label="Close project details"]').click();
      while (document.querySelector(".readme")) await pause(50);
      await pause(300);
    }
  }
  return results;
}

