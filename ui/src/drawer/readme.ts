// Where a row's README comes from, how answers are kept for the page's lifetime, how its HTML is
// cleaned before it is shown and where its links lead.
import DOMPurify from "dompurify";
import type { CommandClient } from "../shell/commandClient";
import { repositoryKey, type ProjectRow } from "../projects/rows";
import { GITHUB_WEB } from "../shared/github";

export type ReadmeClient = Pick<CommandClient, "readLocalReadmeHtml" | "fetchReadmeHtml" | "openExternalUrl">;

/// README key to answer (null: the project has no README). Never cleared while the page lives,
/// so an edited README shows its old text until the page is reloaded.
export type ReadmeCache = Map<string, string | null>;

export const readmeCache: ReadmeCache = new Map();

export const README_LINK_INVALID = "The README link is invalid";

/// A local README is keyed by its folder exactly as spelled; everything else by the repository,
/// so two local projects without README and without repository share one (empty) answer.
export function readmeKey(login: string, project: ProjectRow): string {
  const local = project.local;
  if (local?.hasReadme) return `local:${local.rootId}:${local.folder}`;
  return repositoryKey(login, project.repo?.name ?? "");
}

/// The local README first; GitHub's when there is none locally, or when the local read fails and
/// the row has a repository to fall back on.
export async function loadReadme(client: ReadmeClient, login: string, project: ProjectRow): Promise<string | null> {
  const { local, repo } = project;
  if (local?.hasReadme) {
    try {
      const html = await client.readLocalReadmeHtml({ rootId: local.rootId, folder: local.folder });
      if (html !== null) return html;
    } catch (error) {
      if (!repo) throw error;
    }
  }
  if (!repo) return null;
  return client.fetchReadmeHtml({ owner: login, name: repo.name });
}

/// Loads into the cache: every answer is kept (null included) even when nobody shows it any
/// more; a failure is not, so the next viewer asks again.
export async function cachedReadme(
  cache: ReadmeCache,
  key: string,
  load: () => Promise<string | null>,
): Promise<string | null> {
  const html = await load();
  cache.set(key, html);
  return html;
}

/// What a README may hold: the elements Markdown and GitHub's README rendering produce, and only
/// attributes that place nothing outside the README's own box. No `aria-*` or `role`: a README's
/// controls and links are named by their own text, never as one of the program's. No style, class, popover, focus,
/// form or event attribute survives, nor any element that draws over the page or loads a
/// document, a style sheet or a base address.
const README_TAGS = [
  "a", "abbr", "area", "b", "bdi", "bdo", "blockquote", "br", "caption", "cite", "code", "col", "colgroup", "dd",
  "del", "details", "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "h1", "h2", "h3", "h4", "h5", "h6",
  "hr", "i", "img", "input", "ins", "kbd", "li", "map", "mark", "ol", "p", "picture", "pre", "q", "rp", "rt",
  "ruby", "s", "samp", "small", "source", "span", "strike", "strong", "sub", "summary", "sup", "table", "tbody",
  "td", "tfoot", "th", "thead", "tr", "tt", "u", "ul", "var", "wbr",
];
const README_ATTRIBUTES = [
  "abbr", "align", "alt", "checked", "cite", "colspan", "coords", "datetime", "dir",
  "disabled", "height", "href", "id", "lang", "media", "name", "open", "reversed", "rowspan", "scope", "shape",
  "sizes", "span", "src", "srcset", "start", "title", "type", "usemap", "valign", "width",
];

const PURIFY_CONFIG = {
  // The body is the root of the cleaning; only its contents are kept.
  ALLOWED_TAGS: [...README_TAGS, "body"],
  ALLOWED_ATTR: README_ATTRIBUTES,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

/// README names (ids, anchor and map names) live apart from the page's, as on GitHub.
export const README_ID_PREFIX = "user-content-";

/// Deeper elements keep only their text: drawing a README then costs no more than its length.
export const README_MAX_DEPTH = 48;

/// A README is drawn up to this many elements; the rest is left out and the viewer says so. However
/// its markup is built (a table of 400,000 cells, a paragraph of 200,000 inline elements), the
/// cleaning and drawing then cost about what plain text of the same size does.
export const README_MAX_ELEMENTS = 20_000;

const tagsIn = (markup: string): number => markup.match(/<[A-Za-z]/g)?.length ?? 0;

/// The markup up to its budget of start tags. A tag counted here may lie in a comment or an
/// attribute value, so the cut can come early but never late; a cut inside any construct is safe,
/// as the whole cleaning follows it.
export function withinElementBudget(html: string, limit = README_MAX_ELEMENTS): { html: string; cut: boolean } {
  const tag = /<[A-Za-z]/g;
  for (let count = 0; tag.exec(html) !== null; ) {
    if (++count > limit) return { html: html.slice(0, tag.lastIndex - 2), cut: true };
  }
  return { html, cut: false };
}

/// A README ready to draw: its cleaned nodes, still outside the page (nothing in them loads), and
/// whether its elements went past the budget.
export interface CleanReadme {
  content: DocumentFragment;
  cut: boolean;
}

/// What is cleaned in one go, an element counting one and text one per 64 characters: small
/// enough that no step holds the page for long.
const CLEAN_SLICE = 800;
const CLEAN_TEXT_UNIT = 64;

/// Markup parsed in one go at first; halved while a piece full of tags takes more than a moment
/// (each element opened inside many unclosed ones costs one engine time in proportion to how many
/// are open). Text is left in large pieces: each piece is added to the text before it.
const PARSE_CHUNK = 16_384;
const PARSE_MOMENT_MS = 8;
const PARSE_MANY_TAGS = 256;

/// The weight of every node under `root`, itself included: one per element, and one per
/// `textUnit` characters of text. Worked out once, in one walk, however deep the tree.
export function subtreeWeights(root: Node, textUnit = Number.POSITIVE_INFINITY): Map<Node, number> {
  const weights = new Map<Node, number>();
  const pending: [Node, boolean][] = [[root, false]];
  for (let next = pending.pop(); next; next = pending.pop()) {
    const [node, childrenDone] = next;
    if (!childrenDone) {
      pending.push([node, true]);
      for (let child = node.firstChild; child; child = child.nextSibling) pending.push([child, false]);
      continue;
    }
    let weight = node.nodeType === Node.ELEMENT_NODE ? 1 : node.nodeType === Node.TEXT_NODE ? Math.floor((node as Text).length / textUnit) : 0;
    for (let child = node.firstChild; child; child = child.nextSibling) weight += weights.get(child)!;
    weights.set(node, weight);
  }
  return weights;
}

const purify = (node: Node): DocumentFragment =>
  DOMPurify.sanitize(node, { ...PURIFY_CONFIG, RETURN_DOM_FRAGMENT: true }) as unknown as DocumentFragment;

/// The cleaning as steps: each `yield` is a point where the page may answer input before the
/// next step (see `inSlices`). `sanitizeReadme` runs it at once, parsing in one piece.
export function* readmeCleaning(html: string, parseChunk = PARSE_CHUNK): Generator<void, CleanReadme> {
  const kept = withinElementBudget(html);
  // A document of its own, without a window, is inert: nothing in it loads or runs. It is written
  // a piece at a time, as a page arriving over the network would be.
  const parsed = document.implementation.createHTMLDocument("");
  parsed.open();
  for (let at = 0, chunk = parseChunk; at < kept.html.length; ) {
    let end = Math.min(at + chunk, kept.html.length);
    if (end < kept.html.length && /[\uD800-\uDBFF]/.test(kept.html[end - 1])) end -= 1;
    const piece = kept.html.slice(at, end);
    const started = performance.now();
    parsed.write(piece);
    if (performance.now() - started > PARSE_MOMENT_MS && tagsIn(piece) > PARSE_MANY_TAGS) chunk = Math.max(1_024, chunk / 2);
    at = end;
    yield;
  }
  parsed.close();
  const body = parsed.body;
  const content = parsed.createDocumentFragment();
  yield* cleanChildren(body, content, subtreeWeights(body, CLEAN_TEXT_UNIT));
  for (const input of content.querySelectorAll('input:not([type="checkbox" i])')) input.remove();
  separateNames(content);
  yield;
  limitDepth(content, README_MAX_DEPTH);
  labelTaskBoxes(content);
  boundSpans(content);
  yield;
  splitIntoPieces(content);
  return { content, cut: kept.cut };
}

/// README HTML comes from a file or from GitHub: only plain HTML survives, nothing that runs,
/// embeds another document, submits anything or reaches outside the README's box.
export function sanitizeReadme(html: string): string {
  const steps = readmeCleaning(html, Number.POSITIVE_INFINITY);
  let step = steps.next();
  while (!step.done) step = steps.next();
  const box = document.createElement("div");
  box.append(step.value.content);
  return box.innerHTML;
}

/// Cleans the children of `source` into `target` a slice at a time: runs of small children
/// together, and an element too large for one slice on its own, then its children the same way
/// (a long text goes in a slice of its own).
function* cleanChildren(source: Node, target: Node, weights: Map<Node, number>): Generator<void, void> {
  const document = source.ownerDocument!;
  let batch = document.createDocumentFragment();
  let size = 0;
  function* flush() {
    if (!batch.firstChild) return;
    target.appendChild(purify(batch));
    batch = document.createDocumentFragment();
    size = 0;
    yield;
  }
  for (let child = source.firstChild; child; ) {
    const next = child.nextSibling;
    const weight = weights.get(child)!;
    if (weight <= CLEAN_SLICE || child.nodeType !== Node.ELEMENT_NODE) {
      if (size + weight > CLEAN_SLICE) yield* flush();
      batch.appendChild(child);
      size += weight;
    } else {
      yield* flush();
      // The element alone, with a stand-in for its content, shows what the cleaning does with it:
      // keeps it, keeps only its content, or drops both.
      const shell = child.cloneNode(false);
      shell.appendChild(document.createTextNode("x"));
      const cleaned = purify(shell).firstChild;
      if (cleaned?.nodeType === Node.ELEMENT_NODE) {
        cleaned.textContent = "";
        target.appendChild(cleaned);
        yield;
        yield* cleanChildren(child, cleaned, weights);
      } else if (cleaned) {
        yield* cleanChildren(child, target, weights);
      }
    }
    child = next;
  }
  yield* flush();
}

/// Text this long, or this many children of one element, make a piece of their own: a block the
/// page draws in one frame, so that a README is drawn a frame at a time however its text runs.
export const README_PIECE_TEXT = 4_096;
export const README_PIECE_NODES = 256;
/// The class of those blocks; a README's own classes never survive the cleaning.
export const README_PIECE_CLASS = "readme-piece";

/// Where a block would break the structure (tables, a details' summary, a picture's sources) or
/// the lines of preformatted text, children are not grouped.
const WHOLE = new Set(["TABLE", "THEAD", "TBODY", "TFOOT", "TR", "COLGROUP", "DETAILS", "PICTURE", "RUBY", "MAP", "PRE"]);

function piece(document: Document, nodes: Node[]): HTMLElement {
  const span = document.createElement("span");
  span.className = README_PIECE_CLASS;
  span.append(...nodes);
  return span;
}

/// Where a long text is cut: after the last line break (preformatted text) or space near the
/// limit, else at the limit, never inside a surrogate pair.
function pieceEnd(text: string, start: number, preformatted: boolean): number {
  const end = start + README_PIECE_TEXT;
  if (end >= text.length) return text.length;
  const near = text.slice(end - 512, end);
  const at = preformatted ? near.lastIndexOf("\n") : near.search(/\s\S*$/);
  if (at >= 0) return end - 512 + at + 1;
  return /[\uD800-\uDBFF]/.test(text[end - 1]) ? end - 1 : end;
}

/// A table of more cells than this is drawn as a run of tables of its rows, each laid out by its
/// first row alone and as wide as the box, so that their columns line up: a table's layout looks
/// at all its rows together, and one so large would hold the page for seconds in one frame.
export const README_TABLE_CELLS = 2_000;
const TABLE_PART_CELLS = 800;
/// The class of those tables.
export const README_ROWS_CLASS = "readme-rows";

function splitTables(root: DocumentFragment): void {
  for (const table of root.querySelectorAll<HTMLTableElement>("table")) {
    if (table.querySelector("table") || table.querySelectorAll("td, th").length <= README_TABLE_CELLS) continue;
    // The caption, the head and the foot stay with the first part.
    const rows = [...table.querySelectorAll<HTMLTableRowElement>(":scope > tbody > tr, :scope > tr")];
    const parts: HTMLTableElement[] = [];
    let part = table;
    let cells = 0;
    for (const row of rows) {
      if (cells > 0 && cells + row.cells.length > TABLE_PART_CELLS) {
        part = table.cloneNode(false) as HTMLTableElement;
        part.removeAttribute("id");
        part.appendChild(root.ownerDocument.createElement("tbody"));
        parts.push(part);
        cells = 0;
      }
      if (part !== table) part.tBodies[0].appendChild(row);
      cells += row.cells.length;
    }
    for (const part of [table, ...parts]) part.classList.add(README_ROWS_CLASS);
    table.after(...parts);
  }
}

/// Long texts are cut into pieces, and long runs of children are grouped into pieces.
function splitIntoPieces(root: DocumentFragment): void {
  splitTables(root);
  const document = root.ownerDocument;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const long: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentNode?.nodeName ?? "";
    if ((node as Text).length > README_PIECE_TEXT && (parent === "PRE" || !WHOLE.has(parent))) long.push(node as Text);
  }
  for (const text of long) {
    const preformatted = text.parentElement?.closest("pre") != null;
    const pieces: HTMLElement[] = [];
    for (let start = 0; start < text.length; ) {
      const end = pieceEnd(text.data, start, preformatted);
      pieces.push(piece(document, [document.createTextNode(text.data.slice(start, end))]));
      start = end;
    }
    text.replaceWith(...pieces);
  }
  const crowded = [root, ...root.querySelectorAll("*")].filter(
    (node) => node.childNodes.length > README_PIECE_NODES && !WHOLE.has(node.nodeName),
  );
  for (const parent of crowded) {
    const children = [...parent.childNodes];
    for (let start = 0; start < children.length; start += README_PIECE_NODES)
      parent.appendChild(piece(document, children.slice(start, start + README_PIECE_NODES)));
  }
}

const prefixed = (name: string): string => (name.startsWith(README_ID_PREFIX) ? name : README_ID_PREFIX + name);

/// Prefixes every id and name, and the in-page references to them, so that no README element
/// answers for one of the page's own (a label's target, an accessible name, a fragment).
function separateNames(root: DocumentFragment): void {
  for (const attribute of ["id", "name"]) {
    for (const element of root.querySelectorAll(`[${attribute}]`)) {
      const value = element.getAttribute(attribute)!;
      if (value === "") element.removeAttribute(attribute);
      else element.setAttribute(attribute, prefixed(value));
    }
  }
  for (const [selector, attribute] of [["[href^='#']", "href"], ["[usemap^='#']", "usemap"]]) {
    for (const element of root.querySelectorAll(selector)) {
      const target = element.getAttribute(attribute)!.slice(1);
      if (target !== "") element.setAttribute(attribute, `#${prefixed(target)}`);
    }
  }
}

/// Every element `limit` levels down keeps its text in place of its children.
function limitDepth(root: DocumentFragment, limit: number): void {
  const pending: [Element, number][] = [...root.children].map((child) => [child, 1]);
  for (let next = pending.pop(); next; next = pending.pop()) {
    const [element, depth] = next;
    if (depth >= limit) {
      if (element.firstElementChild) element.textContent = element.textContent;
      continue;
    }
    for (const child of element.children) pending.push([child, depth + 1]);
  }
}

/// Task-list boxes come without a label; their list item's text names them.
function labelTaskBoxes(root: DocumentFragment): void {
  for (const box of root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')) {
    const text = box.closest("li")?.textContent?.trim() ?? "";
    if (text !== "") box.setAttribute("aria-label", text);
  }
}

/// The columns and rows a cell spans are laid out as places of their own: 1,999 cells spanning a
/// thousand columns cost the engine as two million cells would. A table whose spans cover more
/// places than twice its cells (and more than `README_TABLE_CELLS`) is laid out without them.
export function boundSpans(root: DocumentFragment | Element): void {
  const span = (element: Element, name: string, max: number): number => {
    const value = Number.parseInt(element.getAttribute(name) ?? "", 10);
    return Number.isFinite(value) && value >= 0 ? Math.min(value, max) : 1;
  };
  for (const table of root.querySelectorAll("table")) {
    const own = <T extends Element>(selector: string) => [...table.querySelectorAll<T>(selector)].filter((element) => element.closest("table") === table);
    const rows = own<HTMLTableRowElement>("tr");
    let cells = 0;
    let places = 0;
    rows.forEach((row, index) => {
      const below = rows.length - index;
      for (const cell of row.cells) {
        cells += 1;
        const down = span(cell, "rowspan", 65_534);
        places += Math.max(1, span(cell, "colspan", 1_000)) * (down === 0 ? below : Math.min(down, below));
      }
    });
    // Declared columns past the first of each are places in every row.
    for (const column of own("col, colgroup")) places += (Math.max(1, span(column, "span", 1_000)) - 1) * Math.max(1, rows.length);
    if (places <= Math.max(README_TABLE_CELLS, 2 * cells)) continue;
    for (const element of own("td, th, col, colgroup")) for (const name of ["colspan", "rowspan", "span"]) element.removeAttribute(name);
  }
}

/// Where a README link leads: relative to the repository's GitHub page when there is one, else the
/// link must be absolute. Null when no address results.
export function resolveReadmeLink(href: string, login: string, repositoryName: string | null): string | null {
  try {
    if (repositoryName !== null) {
      const base = `${GITHUB_WEB}/${encodeURIComponent(login)}/${encodeURIComponent(repositoryName)}/`;
      return new URL(href, base).href;
    }
    return new URL(href).href;
  } catch {
    return null;
  }
}

/// What a press of mouse `button` in the README does. Every link, an anchor or an image map's
/// area, opens outside the page or not at all: "open" its address, "block" the page's own
/// navigation, or "ignore" (no link, another button, or an in-page anchor the browser scrolls to).
export type ReadmeLinkClick = { kind: "open"; href: string } | { kind: "block" } | { kind: "ignore" };

const MAIN_BUTTON = 0;
const MIDDLE_BUTTON = 1;

export function readmeLinkClick(target: EventTarget | null, container: Element, button: number): ReadmeLinkClick {
  if (!(target instanceof Element) || (button !== MAIN_BUTTON && button !== MIDDLE_BUTTON)) return { kind: "ignore" };
  const link = target.closest("a[href], area[href]");
  if (!link || !container.contains(link)) return { kind: "ignore" };
  const href = link.getAttribute("href") ?? "";
  if (!href.startsWith("#")) return { kind: "open", href };
  // A middle click on an anchor would open the page itself in a new window.
  return button === MAIN_BUTTON ? { kind: "ignore" } : { kind: "block" };
}

/// The README link at `target` whose address is shown beside it while it is pointed at or
/// focused: one whose text does not read as the address it opens. Null for no link, an in-page
/// anchor, an address that does not resolve (a click says why) or a link that reads as its address.
export function linkToShow(target: EventTarget | null, container: Element, login: string, repositoryName: string | null): { link: Element; url: string } | null {
  if (!(target instanceof Element)) return null;
  const link = target.closest("a[href], area[href]");
  if (!link || !container.contains(link)) return null;
  const href = link.getAttribute("href")!;
  if (href.startsWith("#")) return null;
  const url = resolveReadmeLink(href, login, repositoryName);
  if (url === null) return null;
  const text = (link.nodeName === "AREA" ? link.getAttribute("alt") : link.textContent)?.trim() ?? "";
  let read: string | null = null;
  try {
    read = new URL(text).href;
  } catch {
    // Text that is no address never reads as one.
  }
  // Both as the URL parser writes them: "https://GitHub.com" reads as "https://github.com/".
  return read === url ? null : { link, url };
}
