// Loaded after dialog-bench.js, probe.js and dialogs.js, by bench/window's probe build (the real
// window) and by bench/page (Chromium), so both measure the screens of a 3,000-row portfolio the
// same way: opening the label manager and reopening it on its Tags tab, Organize of a project with
// 200 tags and keys typed into its notes, Statistics, the activity log, the first search after a
// page load, later searches and their clearing, and scrolling the table 800 px at a time. Each is
// set beside a plain page of the same text and controls (those of the screen as drawn, or the
// drawn rows as a plain table), inserted into the same page and painted, in the same run. The
// first search and the label manager's first opening need a fresh page each round: the figures
// are kept in the session's storage over the loads. Reports the entries once all are in.
(() => {
  const ROUNDS = 5;
  const LOADS = 5;
  const SCROLL_STEP = 800;
  const SCROLL_STEPS = 12;
  const QUERY = "repo-11";
  const ORGANIZED = "repo-1100";
  const TAG_COUNT = 1000;
  const TAGS_ON_PROJECT = 200;
  const KEPT = "quillbox-bench-screens";
  const padded = (index) => String(index).padStart(4, "0");

  /// The organization the screens show: 12 categories, 1,000 tags with descriptions, three tags
  /// and a category on each repository, and on ORGANIZED 200 tags and 1,500 characters of notes.
  /// Answers whether it had to save (the page then loads again to read it).
  async function seed() {
    const store = await ipc("load_project_metadata");
    if (store.tags.some((tag) => tag.id === "tag-0")) return false;
    const definition = (kind, index, description) => ({ id: `${kind}-${index}`, label: `${kind} ${padded(index)}`, color: "#58a6ff", description, order: 100 + index });
    // Ahead of the definitions the store holds already, which its entries may name.
    store.categories = [...Array.from({ length: 12 }, (_, index) => definition("category", index, "")), ...store.categories];
    store.tags = [...Array.from({ length: TAG_COUNT }, (_, index) => definition("tag", index, `What the projects tagged ${index} have in common, in a line`)), ...store.tags];
    for (let index = 0; index < 1200; index += 1) {
      store.projects[`github:octocat/repo-${padded(index)}`] = {
        categoryId: `category-${index % 12}`,
        tagIds: [0, 1, 2].map((step) => `tag-${(index * 3 + step) % TAG_COUNT}`),
        roleId: null,
        priority: (index % 5) + 1,
        pillarIds: [],
        notes: "",
        resources: [],
      };
    }
    store.projects[`github:octocat/${ORGANIZED}`] = {
      categoryId: "category-1",
      tagIds: Array.from({ length: TAGS_ON_PROJECT }, (_, index) => `tag-${index * 5}`),
      roleId: null,
      priority: 3,
      pillarIds: [],
      notes: "Notes of a project. ".repeat(75),
      resources: [],
    };
    await ipc("save_project_metadata", { store });
    return true;
  }

  /// What `root` shows, text and controls, in document order, read before a plain page is timed.
  function capture(root) {
    const items = [];
    const walk = (node) => {
      if (node.nodeType === Node.TEXT_NODE) {
        const text = node.textContent.trim();
        if (text) items.push({ kind: "text", text });
        return;
      }
      if (node.nodeType !== Node.ELEMENT_NODE || !node.checkVisibility()) return;
      const tag = node.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA") {
        if (node.getAttribute("aria-hidden") === "true" || node.type === "hidden") return;
        items.push({ kind: tag === "TEXTAREA" ? "textarea" : node.type === "checkbox" ? "checkbox" : "input", text: node.value, field: node === document.activeElement });
        return;
      }
      if (tag === "BUTTON" || node.getAttribute("role") === "button" || node.getAttribute("role") === "tab") {
        items.push({ kind: "button", text: node.textContent.trim() || node.getAttribute("aria-label") || "" });
        return;
      }
      for (const child of node.childNodes) walk(child);
      if (getComputedStyle(node).display !== "inline") items.push({ kind: "break" });
    };
    walk(root);
    return items;
  }

  /// The drawn rows of the table, their cells' texts.
  const captureRows = () =>
    [...document.querySelectorAll("tbody tr[data-row-id]")].map((row) => [...row.cells].map((cell) => cell.innerText));

  let plainHost = null;
  /// A plain page of what `capture` read (or, for `rows`, a plain table of them) inserted over the
  /// screen, to its first paint; it stays, with its field focused, until `dropPlain`.
  function plain({ items, rows }) {
    return new Promise((resolve) => {
      const start = performance.now();
      plainHost = document.createElement("div");
      plainHost.style.cssText = "position:fixed;inset:0;overflow:auto;background:#161b22;color:#e6edf3;z-index:99999;font:14px sans-serif";
      let field = null;
      if (rows) {
        const body = document.createElement("table").createTBody();
        for (const cells of rows) {
          const row = body.insertRow();
          for (const text of cells) row.insertCell().textContent = text;
        }
        plainHost.appendChild(body.parentElement);
      }
      for (const item of items ?? []) {
        let element;
        if (item.kind === "break") element = document.createElement("br");
        else if (item.kind === "text") (element = document.createElement("span")).textContent = item.text;
        else if (item.kind === "button") (element = document.createElement("button")).textContent = item.text;
        else {
          element = document.createElement(item.kind === "textarea" ? "textarea" : "input");
          if (item.kind === "checkbox") element.type = "checkbox";
          element.value = item.text;
          if (item.field) field = element;
        }
        plainHost.appendChild(element);
      }
      document.body.appendChild(plainHost);
      field?.focus();
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
    });
  }
  const dropPlain = () => {
    plainHost?.remove();
    plainHost = null;
  };

  /// The plain page of `what` after a pause (what the screen draws a frame later is done first).
  async function floor(what) {
    await pause(150);
    const ms = await plain(what);
    dropPlain();
    return ms;
  }

  /// Runs `measure`, profiled under `label` in bench/page's profiling runs (`when` false: not).
  async function profiled(label, measure, when = true) {
    console.log(`bench: measuring ${label}`);
    if (when) await ask({ profile: "start" });
    await measure();
    if (when) await ask({ profile: "stop", label });
  }

  const entry = (label, extra = {}) => ({ label, values: [], floors: [], ...extra });
  const button = (text, root = document) => [...root.querySelectorAll("button")].find((element) => element.textContent === text);
  const dialog = () => document.querySelector(".MuiDialog-paper[role=dialog]");
  const noDialog = () => document.querySelector("[role=dialog]") === null;
  /// The number of projects, from the count "n of N" above the table.
  const total = () =>
    Number(
      [...document.querySelectorAll("[aria-live=polite]")]
        .map((node) => node.textContent.match(/^\d+ of (\d+)$/)?.[1])
        .find((count) => count !== undefined) ?? 0,
    );

  /// A committed search, timed from its Enter to the first paint after the table shows its rows.
  async function timedSearch(text, narrowing) {
    const all = total();
    const painted = paintedWhenRows(all, narrowing);
    const enter = typeAndCommit(text);
    return (await painted) - enter;
  }

  async function openFilters() {
    [...document.querySelectorAll("button")].find((element) => element.textContent.startsWith("Filters")).click();
    await waitFor("Manage labels", () => button("Manage labels"));
    await pause(300);
  }

  /// The first search of a fresh page and its clearing, then the label manager's first opening
  /// (Categories) and its reopening on the Tags tab.
  async function freshPageRound(kept) {
    const [first, opening, tagsTab] = kept;
    const last = first.values.length === LOADS - 1;
    await pause(500);
    await profiled(first.label, async () => first.values.push(await timedSearch(QUERY, true)), last);
    first.floors.push(await floor({ rows: captureRows() }));
    await search("", total());

    await openFilters();
    await profiled(opening.label, async () => opening.values.push(await window.dialogBench.open("button", "Manage labels", '[role=dialog] input[aria-label="category 0000 color"]')), last);
    opening.floors.push(await floor({ items: capture(dialog()) }));
    const tab = (name) => [...document.querySelectorAll("[role=dialog] [role=tab]")].find((element) => element.textContent === name);
    tab("Tags").click();
    const firstTag = `[role=dialog] input[aria-label="tag ${padded(0)} color"]`;
    await waitFor("the Tags tab", () => document.querySelector(firstTag));
    await pause(300);
    await escape(noDialog);
    await openFilters();
    await profiled(tagsTab.label, async () => tagsTab.values.push(await window.dialogBench.open("button", "Manage labels", firstTag)), last);
    tagsTab.floors.push(await floor({ items: capture(dialog()) }));
    // Back on Categories, so the next page's first opening draws the same tab.
    tab("Categories").click();
    await pause(300);
    await escape(noDialog);
  }

  /// Organize of ORGANIZED, its opening and keys typed at the end of its notes.
  async function organize(opening) {
    await search(ORGANIZED, 1);
    for (let round = 0; round < ROUNDS; round += 1) {
      await pause(300);
      opening.values.push(await window.dialogBench.open(`[aria-label="Edit metadata for ${ORGANIZED}"]`, null, "[role=dialog] textarea"));
      await pause(300);
      const notes = [...dialog().querySelectorAll("textarea")].find((element) => !element.getAttribute("aria-hidden"));
      notes.focus();
      notes.setSelectionRange(notes.value.length, notes.value.length);
      await pause(150);
      opening.keys.push(...(await typeKeys()));
      const items = capture(dialog());
      await escape(noDialog);
      await pause(150);
      opening.floors.push(await plain({ items }));
      opening.keyFloors.push(...(await typeKeys()));
      dropPlain();
    }
    await search("", total());
  }

  async function statistics(out) {
    for (let round = 0; round < ROUNDS; round += 1) {
      await pause(300);
      document.querySelector('button[aria-label="Open account menu"]').click();
      await waitFor("the account menu", () => document.querySelector("li[role=menuitem]"));
      await pause(300);
      out.values.push(await window.dialogBench.open("li[role=menuitem]", "Statistics", "main h1"));
      await waitFor("Statistics", () => [...document.querySelectorAll("main h1")].some((element) => element.textContent === "Statistics"));
      out.floors.push(await floor({ items: capture(document.querySelector("main")) }));
      button("Projects", document.querySelector("main")).click();
      await waitFor("the projects", () => document.querySelector("table[aria-rowcount]")?.checkVisibility());
    }
  }

  async function activity(opening) {
    for (let round = 0; round < ROUNDS; round += 1) {
      await pause(300);
      opening.values.push(await window.dialogBench.open("button", "Activity log", '[role=dialog] [data-testid="activity-entry"]'));
      opening.floors.push(await floor({ items: capture(dialog()) }));
      await escape(noDialog);
    }
  }

  async function searches(narrow, widen) {
    const all = total();
    for (let round = 0; round < ROUNDS; round += 1) {
      await pause(300);
      narrow.values.push(await timedSearch(QUERY, true));
      narrow.floors.push(await floor({ rows: captureRows() }));
      await pause(300);
      widen.values.push(await timedSearch("", false));
      widen.floors.push(await floor({ rows: captureRows() }));
      if (total() !== all) throw new Error(`the table holds ${total()} rows after clearing, not ${all}`);
    }
  }

  /// The element that scrolls the table.
  function scroller() {
    for (let element = document.querySelector("table[aria-rowcount]"); element; element = element.parentElement) {
      if (/auto|scroll/.test(getComputedStyle(element).overflowY) && element.scrollHeight > element.clientHeight) return element;
    }
    throw new Error("nothing scrolls the table");
  }

  /// Scrolls `element` by `by` and answers the time to the first paint after the last change the
  /// page made for it (three frames without a change end the wait).
  function timedScroll(element, by) {
    return new Promise((resolve) => {
      let changed = true;
      let last = 0;
      let quiet = 0;
      const observer = new MutationObserver(() => (changed = true));
      observer.observe(element, { childList: true, subtree: true, attributes: true, characterData: true });
      const start = performance.now();
      const frame = () =>
        requestAnimationFrame(() =>
          setTimeout(() => {
            if (changed) [changed, last, quiet] = [false, performance.now(), 0];
            else quiet += 1;
            if (quiet < 3) return frame();
            observer.disconnect();
            resolve(last - start);
          }, 0),
        );
      element.scrollTop += by;
      frame();
    });
  }

  async function scrolling(steps) {
    const element = scroller();
    element.scrollTop = 0;
    await pause(500);
    for (let step = 0; step < SCROLL_STEPS; step += 1) {
      steps.values.push(await timedScroll(element, SCROLL_STEP));
      steps.floors.push(await floor({ rows: captureRows() }));
    }
    element.scrollTop = 0;
    await pause(300);
  }

  window.measureScreens = async () => {
    console.log(`bench: a page of ${total()} rows`);
    try {
      if (await seed()) {
        location.reload();
        return new Promise(() => {});
      }
    } catch (error) {
      return { rows: total(), screens: [], error: `${error}\n${error?.stack ?? ""}` };
    }
    const kept = JSON.parse(sessionStorage.getItem(KEPT) ?? "null") ?? [
      entry("first search after a page load"),
      entry("label manager opening (Categories)"),
      entry("label manager reopened on its Tags tab"),
    ];
    try {
      // The listing may be in long before the scan of the folders.
      await waitFor("3,000 rows", () => total() >= 3000 && held() === total(), 600_000);
      await pause(1000);
      await freshPageRound(kept);
      if (kept[0].values.length < LOADS) {
        sessionStorage.setItem(KEPT, JSON.stringify(kept));
        location.reload();
        return new Promise(() => {});
      }
      sessionStorage.removeItem(KEPT);
      const rest = {
        organize: entry(`Organize of a project with ${TAGS_ON_PROJECT} tags`, { keys: [], keyFloors: [] }),
        statistics: entry("Statistics"),
        activity: entry("activity log"),
        narrow: entry("later search"),
        widen: entry("search cleared"),
        scroll: entry(`scrolling ${SCROLL_STEP} px`),
      };
      await profiled(rest.organize.label, () => organize(rest.organize));
      await profiled(rest.statistics.label, () => statistics(rest.statistics));
      await profiled(rest.activity.label, () => activity(rest.activity));
      await profiled("later searches", () => searches(rest.narrow, rest.widen));
      await profiled(rest.scroll.label, () => scrolling(rest.scroll));
      return { rows: total(), screens: [...kept, ...Object.values(rest)] };
    } catch (error) {
      sessionStorage.removeItem(KEPT);
      return { rows: total(), screens: kept, error: `${error}\n${error?.stack ?? ""}` };
    }
  };
})();
