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
/// attributes that place nothing outside the README's own box. No style, class, popover, focus,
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
  "abbr", "align", "alt", "aria-hidden", "aria-label", "checked", "cite", "colspan", "coords", "datetime", "dir",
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

/// README HTML comes from a file or from GitHub: only plain HTML survives, nothing that runs,
/// embeds another document, submits anything or reaches outside the README's box.
export function sanitizeReadme(html: string): string {
  // A template's content is inert: nothing in it loads or runs while it is reworked.
  const template = document.createElement("template");
  template.innerHTML = DOMPurify.sanitize(html, PURIFY_CONFIG);
  const root = template.content;
  for (const input of root.querySelectorAll('input:not([type="checkbox" i])')) input.remove();
  separateNames(root);
  limitDepth(root, README_MAX_DEPTH);
  labelTaskBoxes(root);
  return template.innerHTML;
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
    if (box.hasAttribute("aria-label") || box.id !== "") continue;
    const text = box.closest("li")?.textContent?.trim() ?? "";
    if (text !== "") box.setAttribute("aria-label", text);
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
