import { describe, expect, it, vi } from "vitest";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import {
  cachedReadme,
  linkToShow,
  loadReadme,
  README_MAX_DEPTH,
  README_PIECE_CLASS,
  README_PIECE_NODES,
  README_PIECE_TEXT,
  README_ROWS_CLASS,
  readmeCleaning,
  readmeKey,
  readmeLinkClick,
  resolveReadmeLink,
  sanitizeReadme,
  withinElementBudget,
  type ReadmeCache,
} from "./readme";
import { drawing } from "./readmeDraw";

const withReadme = scanEntry("Notes", { rootId: "r1", hasReadme: true });
const noReadme = scanEntry("Notes", { rootId: "r1" });

type Answer = () => Promise<string | null>;

function client(local: Answer, github: Answer) {
  return {
    readLocalReadmeHtml: vi.fn(local),
    fetchReadmeHtml: vi.fn(github),
    openExternalUrl: vi.fn(async () => null),
  };
}

describe("readmeKey", () => {
  it.each([
    ["a local README keeps the folder's spelling", projectRow({ local: withReadme, repo: repo("Notes") }), "local:r1:Notes"],
    ["a repository without local README", projectRow({ local: noReadme, repo: repo("Notes") }), "github:octo/notes"],
    ["neither: one key for every such project", projectRow({ local: noReadme }), "github:octo/"],
  ])("%s", (_case, row, key) => {
    expect(readmeKey("Octo", row)).toBe(key);
  });
});

describe("loadReadme", () => {
  it.each([
    ["local answer", withReadme, true, async () => "<p>local</p>", "<p>local</p>", 0],
    ["local null falls back to GitHub", withReadme, true, async () => null, "<p>gh</p>", 1],
    ["local failure falls back to GitHub", withReadme, true, () => Promise.reject("unreadable"), "<p>gh</p>", 1],
    ["no local README goes to GitHub", noReadme, true, async () => "<p>never</p>", "<p>gh</p>", 1],
    ["no README and no repository asks nothing", noReadme, false, async () => "<p>never</p>", null, 0],
  ] as [string, typeof withReadme, boolean, Answer, string | null, number][])("%s", async (_case, local, hasRepo, answer, expected, githubCalls) => {
    const c = client(answer, async () => "<p>gh</p>");
    const row = projectRow({ local, repo: hasRepo ? repo("notes") : null });
    expect(await loadReadme(c, "octo", row)).toBe(expected);
    expect(c.fetchReadmeHtml).toHaveBeenCalledTimes(githubCalls);
    if (githubCalls) expect(c.fetchReadmeHtml).toHaveBeenCalledWith({ owner: "octo", name: "notes" });
    if (!local.hasReadme) expect(c.readLocalReadmeHtml).not.toHaveBeenCalled();
  });

  it("reports the local failure when there is no repository to fall back on", async () => {
    const c = client(() => Promise.reject(new Error("The local README exceeds the 2 MiB display limit")), async () => null);
    await expect(loadReadme(c, "octo", projectRow({ local: withReadme }))).rejects.toThrow("2 MiB");
  });
});

describe("cachedReadme", () => {
  it("keeps null answers and late answers, but not failures", async () => {
    const cache: ReadmeCache = new Map();
    expect(await cachedReadme(cache, "github:octo/", async () => null)).toBeNull();
    expect(cache.has("github:octo/")).toBe(true);

    let settle!: (html: string) => void;
    const late = cachedReadme(cache, "local:r1:A", () => new Promise((resolve) => (settle = resolve)));
    settle("<p>late</p>");
    await late;
    expect(cache.get("local:r1:A")).toBe("<p>late</p>");

    await expect(cachedReadme(cache, "github:octo/b", () => Promise.reject("offline"))).rejects.toBe("offline");
    expect(cache.has("github:octo/b")).toBe(false);
  });
});

describe("sanitizeReadme", () => {
  it("drops what runs, embeds or submits and keeps the document", () => {
    const html = sanitizeReadme(
      '<h1>Title</h1><iframe src="https://x.test"></iframe><img src="a.png" onerror="alert(1)" alt="a">' +
        '<object data="x"></object><embed src="y"><form><input name="q"></form><div srcdoc="<p>x</p>">kept</div>' +
        '<svg><circle r="1"></circle></svg><script>alert(2)</script><a href="javascript:alert(3)">bad</a>',
    );
    expect(html).toContain("<h1>Title</h1>");
    expect(html).toContain('<img src="a.png" alt="a">');
    expect(html).toContain("kept");
    for (const gone of ["iframe", "onerror", "object", "embed", "form", "srcdoc", "svg", "script", "javascript:"]) expect(html).not.toContain(gone);
  });

  it("names task-list boxes after their item, never after a name of the README's", () => {
    const html = sanitizeReadme('<ul><li><input type="checkbox" checked disabled aria-label="Select all projects"> written</li></ul>');
    expect(html).toContain('aria-label="written"');
    expect(html).not.toContain("Select all projects");
  });

  // Each case: an attacker's markup, and what of it must be gone.
  it.each([
    ["a style attribute", '<a href="https://e.com/" style="position:fixed;inset:0;z-index:2147483647">x</a>', ["style", "fixed"]],
    ["a popover and its opener", '<button popovertarget="p" popovertargetaction="show">Open</button><div popover id="p">cover</div>', ["popover", "<button"]],
    ["a class of the page's own", '<div class="MuiDrawer-paper MuiBackdrop-root">x</div>', ["class", "Mui"]],
    ["an open dialog", "<dialog open>fake token prompt</dialog>", ["<dialog"]],
    ["focus grabbing", '<a href="https://e.com/" autofocus tabindex="1">x</a><p contenteditable>y</p>', ["autofocus", "tabindex", "contenteditable"]],
    ["form controls and their attributes", '<input type="password" form="f"><button formaction="https://e.com/">b</button><select><option>o</option></select><textarea>t</textarea>', ["password", "form", "<button", "<select", "<textarea"]],
    ["SVG and its escapes", '<svg><foreignObject><div>x</div></foreignObject><use href="#a"/></svg>', ["svg", "foreignObject", "<use"]],
    ["style sheets, links, base and meta", '<style>*{display:none}</style><link rel="stylesheet" href="x.css"><base href="https://e.com/"><meta http-equiv="refresh" content="0">', ["<style", "<link", "<base", "<meta", "display:none"]],
    ["data, event and ARIA relations", '<p data-row-id="github:x" onclick="x()" aria-owns="root" aria-labelledby="root" role="dialog">p</p>', ["data-row-id", "onclick", "aria-owns", "aria-labelledby", "role"]],
    ["names and roles of the program's controls", '<a href="https://e.com/" aria-label="Close project details" aria-describedby="x" role="button">x</a><img src="a.png" alt="a" aria-hidden="true" role="presentation"><div role="dialog" aria-modal="true">d</div>', ["aria-", "role"]],
    ["link pings, targets and downloads", '<a href="https://e.com/" ping="https://e.com/p" target="_top" download>x</a>', ["ping", "target", "download"]],
    ["embedded documents", '<iframe src="https://e.com/"></iframe><object data="x"></object><embed src="x"><frame>', ["<iframe", "<object", "<embed", "<frame"]],
  ])("drops %s", (_case, html, gone) => {
    const clean = sanitizeReadme(html);
    for (const piece of gone) expect(clean).not.toContain(piece);
  });

  it("keeps alignment, image sizes, pictures, details and task lists", () => {
    const html = sanitizeReadme(
      '<p align="center"><picture><source media="(prefers-color-scheme: dark)" srcset="https://e.com/d.png">' +
        '<img src="https://e.com/l.png" alt="logo" width="120" height="40"></picture></p>' +
        "<details><summary>More</summary><p>Inside</p></details>" +
        '<ul><li><input type="checkbox" checked disabled> done</li></ul><ol start="3"><li>third</li></ol>',
    );
    for (const piece of ['align="center"', 'width="120"', 'height="40"', "srcset=", "<details>", "<summary>", 'type="checkbox"', "checked", 'start="3"'])
      expect(html).toContain(piece);
  });

  // Each case: a table, and the spans its cells keep.
  it.each([
    ["a few spans of a small table stay", `<table><tr><th colspan="3">Head</th></tr><tr>${"<td>c</td>".repeat(3)}</tr></table>`, ['colspan="3"']],
    ["a header span over a long table stays", `<table><tr><th colspan="4">Head</th></tr>${`<tr>${"<td>c</td>".repeat(4)}</tr>`.repeat(1_500)}</table>`, ['colspan="4"']],
    ["1,999 cells spanning a thousand columns lose their spans", `<table>${'<tr><td colspan="1000">c</td></tr>'.repeat(1_999)}</table>`, []],
    ["so do they in one row", `<table><tr>${'<td colspan="1000">c</td>'.repeat(1_999)}</tr></table>`, []],
    ["and cells spanning every row below", `<table>${'<tr><td rowspan="0">c</td></tr>'.repeat(200)}</table>`, []],
    ["and declared columns", `<table><colgroup>${'<col span="1000">'.repeat(50)}</colgroup>${"<tr><td>c</td></tr>".repeat(50)}</table>`, []],
    ["a nested table keeps its own spans", `<table>${'<tr><td colspan="1000">c</td></tr>'.repeat(10)}<tr><td><table><tr><td colspan="2">n</td></tr><tr><td>a</td><td>b</td></tr></table></td></tr></table>`, ['colspan="2"']],
  ])("%s", (_case, html, kept) => {
    const clean = sanitizeReadme(html);
    const spans = clean.match(/(col|row)?span="\d+"/g) ?? [];
    expect([...new Set(spans)]).toStrictEqual(kept);
  });

  it("keeps README names apart from the page's, in-page links along with them", () => {
    const box = document.createElement("div");
    box.innerHTML = sanitizeReadme(
      '<a href="#usage">Usage</a><h2 id="usage">Usage</h2><a href="#fn-1" id="fnref-1">1</a><li id="fn-1">note</li>' +
        '<a href="#install">Install</a><a id="user-content-install" name="old"></a><img usemap="#m"><map name="m"></map><a href="https://e.com/#x">x</a>',
    );
    const attribute = (selector: string, name: string) => [...box.querySelectorAll(selector)].map((element) => element.getAttribute(name));
    expect(attribute("[id]", "id")).toStrictEqual(["user-content-usage", "user-content-fnref-1", "user-content-fn-1", "user-content-install"]);
    expect(attribute("a[href]", "href")).toStrictEqual(["#user-content-usage", "#user-content-fn-1", "#user-content-install", "https://e.com/#x"]);
    expect(attribute("[name]", "name")).toStrictEqual(["user-content-old", "user-content-m"]);
    expect(attribute("img", "usemap")).toStrictEqual(["#user-content-m"]);
  });

  it("keeps only the text of what lies deeper than the limit", () => {
    const depth = 300;
    const html = sanitizeReadme("<blockquote>".repeat(depth) + "deep <b>text</b>" + "</blockquote>".repeat(depth) + "<p>after</p>");
    const box = document.createElement("div");
    box.innerHTML = html;
    let deepest = 0;
    for (let element: Element | null = box.querySelector("blockquote"); element; element = element.firstElementChild) deepest++;
    expect(deepest).toBe(README_MAX_DEPTH);
    expect(box.textContent).toBe("deep textafter");
  });
});

describe("a README of any size", () => {
  it.each([
    ["under the budget", "<p>a</p><p>b</p>", 3, "<p>a</p><p>b</p>", false],
    ["at the budget", "<p>a</p><p>b</p><i>c</i>", 3, "<p>a</p><p>b</p><i>c</i>", false],
    ["cut before the first tag past it", "<p>a</p><p>b</p><i>c</i><b>d</b>", 3, "<p>a</p><p>b</p><i>c</i>", true],
    ["end tags and text do not count", "<p>a</p> < 3 </p>", 1, "<p>a</p> < 3 </p>", false],
    // A tag in a comment counts: the cut comes early, never late.
    ["a tag in a comment counts", "<!-- <p> --><p>a</p>", 1, "<!-- <p> -->", true],
  ])("%s", (_case, html, limit, kept, cut) => {
    expect(withinElementBudget(html, limit)).toStrictEqual({ html: kept, cut });
  });

  it("cleans an element too large for one slice as it cleans a small one", () => {
    const many = "<b>x</b>".repeat(2_000);
    const box = document.createElement("div");
    box.innerHTML = sanitizeReadme(
      `<div onclick="x()" id="big" title="kept">${many}</div><form action="https://e.com/">${many}</form>` +
        `<svg>${"<g>x</g>".repeat(2_000)}</svg><p>after</p>`,
    );
    // The allowed element keeps its allowed attributes, the form only its content, the rest goes whole.
    const div = box.querySelector("div")!;
    expect(div.getAttributeNames().map((name) => `${name}=${div.getAttribute(name)}`)).toStrictEqual(["id=user-content-big", "title=kept"]);
    expect(div.querySelectorAll("b").length).toBe(2_000);
    expect(box.querySelectorAll("b").length).toBe(4_000);
    expect(box.innerHTML).not.toMatch(/onclick|<form|action=|<svg|<g>/);
    expect(box.textContent).toBe(`${"x".repeat(4_000)}after`);
  });

  it("makes pieces of long texts, crowded elements and huge tables, keeping every character", () => {
    const prose = "word ".repeat(2_500);
    const lines = "line of code\n".repeat(1_000);
    const box = document.createElement("div");
    box.innerHTML = sanitizeReadme(
      `<p>${prose}</p><pre><code>${lines}</code></pre><p>${"<i>a</i>".repeat(600)}</p>` +
        `<table>${"<tr><td>c</td></tr>".repeat(300)}</table>` +
        `<table id="big"><thead><tr><th>a</th><th>b</th><th>c</th></tr></thead><tbody>${Array.from({ length: 700 }, (_, row) => `<tr><td>${row}</td><td>x</td><td>y</td></tr>`).join("")}</tbody></table>`,
    );
    const [paragraph, pre, inline, table, ...parts] = box.children;
    const texts = (element: Element) => [...element.querySelectorAll(`.${README_PIECE_CLASS}`)].map((piece) => piece.textContent!);
    expect(paragraph.textContent).toBe(prose);
    expect(texts(paragraph).length).toBeGreaterThan(2);
    // Cut after a space, each within the limit.
    for (const text of texts(paragraph)) expect(text.length <= README_PIECE_TEXT && text.endsWith(" ")).toBe(true);
    // Preformatted text is cut after a line break only, so its lines stay as they were.
    expect(pre.textContent).toBe(lines);
    for (const text of texts(pre).slice(0, -1)) expect(text.endsWith("\n")).toBe(true);
    expect([...inline.children].map((piece) => piece.children.length)).toStrictEqual([README_PIECE_NODES, README_PIECE_NODES, 600 - 2 * README_PIECE_NODES]);
    expect(table.querySelectorAll(`.${README_PIECE_CLASS}`).length).toBe(0);
    expect(table.querySelectorAll("tr").length).toBe(300);
    // A table of more cells than the limit goes as tables of its rows in order, the head in the
    // first, all laid out alike; only the first keeps the id.
    expect(parts.map((part) => [part.tagName, part.className, part.id, part.querySelectorAll("tr").length])).toStrictEqual([
      ["TABLE", README_ROWS_CLASS, "user-content-big", 1 + 266],
      ["TABLE", README_ROWS_CLASS, "", 266],
      ["TABLE", README_ROWS_CLASS, "", 168],
    ]);
    expect(parts.flatMap((part) => [...part.querySelectorAll("tbody td:first-child")].map((cell) => Number(cell.textContent)))).toStrictEqual([...Array(700).keys()]);
  });

  it("draws the cleaned README into its box a frame at a time, in order and whole", () => {
    const steps = readmeCleaning(`${"<p>paragraph <b>bold</b></p>".repeat(1_500)}<table>${"<tr><td>cell</td></tr>".repeat(900)}</table>`);
    let step = steps.next();
    while (!step.done) step = steps.next();
    const expected = document.createElement("div");
    expected.append(step.value.content.cloneNode(true));
    const box = document.createElement("div");
    const frames = drawing(step.value.content, box);
    let count = 0;
    for (let frame = frames.next(); !frame.done; frame = frames.next()) {
      count++;
      // A table is never drawn in part.
      const table = box.querySelector("table");
      if (table) expect(table.querySelectorAll("tr").length).toBe(900);
    }
    expect(count).toBeGreaterThan(2);
    expect(box.innerHTML).toBe(expected.innerHTML);
  });
});

describe("resolveReadmeLink", () => {
  it.each([
    ["docs/guide.md", "notes", "https://github.com/octo/notes/docs/guide.md"],
    ["/octo/other", "notes", "https://github.com/octo/other"],
    ["https://example.com/x", "notes", "https://example.com/x"],
    ["https://example.com/x", null, "https://example.com/x"],
    ["docs/guide.md", null, null],
    ["http://[bad", "notes", null],
  ])("%s with repository %s", (href, name, expected) => {
    expect(resolveReadmeLink(href, "octo", name)).toBe(expected);
  });
});

describe("readmeLinkClick", () => {
  const box = document.createElement("div");
  box.innerHTML =
    '<p id="text">Text <a id="link" href="docs/a.md"><b id="bold">Guide</b></a> <a id="anchor" href="#usage">Usage</a> <a id="bare">none</a></p>' +
    '<img usemap="#m"><map name="m"><area id="area" href="https://example.com/x" shape="rect" coords="0,0,9,9"><area id="dead" shape="rect"></map>';
  const at = (id: string) => box.querySelector(`#${id}`);

  it.each([
    ["a link", "link", 0, { kind: "open", href: "docs/a.md" }],
    ["text inside a link", "bold", 0, { kind: "open", href: "docs/a.md" }],
    ["an image-map area", "area", 0, { kind: "open", href: "https://example.com/x" }],
    ["a middle click on a link", "link", 1, { kind: "open", href: "docs/a.md" }],
    ["a middle click on an area", "area", 1, { kind: "open", href: "https://example.com/x" }],
    // The browser scrolls to an in-page anchor; a middle click on one would open the page anew.
    ["an in-page anchor", "anchor", 0, { kind: "ignore" }],
    ["a middle click on an in-page anchor", "anchor", 1, { kind: "block" }],
    ["a right click on a link", "link", 2, { kind: "ignore" }],
    ["plain text", "text", 0, { kind: "ignore" }],
    ["an anchor without href", "bare", 1, { kind: "ignore" }],
    ["an area without href", "dead", 0, { kind: "ignore" }],
  ])("%s", (_case, id, button, expected) => {
    expect(readmeLinkClick(at(id), box, button)).toEqual(expected);
  });

  it("ignores links outside the README", () => {
    const outside = document.createElement("a");
    outside.href = "https://example.com/";
    outside.appendChild(box);
    expect(readmeLinkClick(at("text"), box, 0)).toEqual({ kind: "ignore" });
    outside.removeChild(box);
  });
});

describe("linkToShow", () => {
  // Each case: a README link, and the address shown beside it (null: none, as it reads as its address).
  it.each([
    ["a name for its address", '<a href="https://example.com/docs">the docs</a>', "https://example.com/docs"],
    ["an address for another", '<a href="https://evil.example/login">https://github.com/octo/site</a>', "https://evil.example/login"],
    ["an address that is its own", '<a href="https://github.com/octo/site">https://github.com/octo/site</a>', null],
    ["its own address as the parser writes it", '<a href="https://github.com">  https://GitHub.com </a>', null],
    ["its address without the credentials it holds", '<a href="https://user:pw@example.com/a">https://example.com/a</a>', "https://user:pw@example.com/a"],
    ["a relative link, resolved below the repository", '<a href="docs/a.md">docs/a.md</a>', "https://github.com/octo/site/docs/a.md"],
    ["an image-map area named by its alt text", '<area href="https://evil.example/" alt="https://github.com/">', "https://evil.example/"],
    ["an in-page anchor", '<a href="#usage">Usage</a>', null],
  ])("%s", (_case, html, shown) => {
    const box = document.createElement("div");
    box.innerHTML = html;
    const link = box.querySelector("a, area")!;
    expect(linkToShow(link, box, "octo", "site")?.url ?? null).toBe(shown);
  });

  it("shows nothing for a relative link without a repository, or for text outside a link", () => {
    const box = document.createElement("div");
    box.innerHTML = '<p>Text <a href="docs/a.md">Guide</a></p>';
    expect(linkToShow(box.querySelector("a"), box, "octo", null)).toBeNull();
    expect(linkToShow(box.querySelector("p"), box, "octo", "site")).toBeNull();
  });
});
