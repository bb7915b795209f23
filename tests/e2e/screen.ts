// What every screen scenario does with the page around the screen it tries: wait for the start-up
// loads, get the token dialog out of the way, close the root's messages, find a project's row; and
// the browser, host and page a file of scenarios sets up and tears down.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot, openBrowser, openPage, type Browser } from "./browser";
import { startHost, type Host, type HostOptions } from "./host";

/// Waits until the start-up loads have answered: the busy line is gone.
export async function settled(current: Page): Promise<void> {
  await expect.poll(() => current.getByRole("status").count(), { timeout: 30_000 }).toBe(0);
}

/// Without a token the token dialog opens by itself once the access check answers; closing it
/// before it came would leave it to open later and take the focus mid-scenario.
export async function dismissTokenDialog(current: Page): Promise<void> {
  const dialog = current.getByRole("dialog", { name: "GitHub access token" });
  await dialog.waitFor();
  await current.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
}

/// The message bar's summaries come and go on their own; they are the root's, not the screen's.
export async function closeMessages(current: Page): Promise<void> {
  for (const close of await current.getByRole("alert").getByRole("button", { name: "Close" }).all()) {
    await close.click().catch(() => undefined);
  }
  await expect.poll(() => current.getByRole("alert").count()).toBe(0);
}

type MessageLog = { __quillboxMessages?: string[] };

/// Keeps the text of every alert the page shows from now on: the message bar's summaries hide
/// themselves after six seconds of the page's time, which a slow page may spend before a scenario
/// looks for one.
async function recordMessages(current: Page): Promise<void> {
  await current.evaluate(() => {
    const log = window as unknown as MessageLog;
    if (log.__quillboxMessages) return;
    const shown: string[] = (log.__quillboxMessages = []);
    const seen = new WeakSet<Element>();
    const record = () => {
      for (const alert of document.querySelectorAll('[role="alert"]')) {
        const text = alert.textContent ?? "";
        if (text && !seen.has(alert)) {
          seen.add(alert);
          shown.push(text);
        }
      }
    };
    new MutationObserver(record).observe(document.body, { childList: true, subtree: true, characterData: true });
    record();
  });
}

/// Waits until the page has shown an alert whose text contains `text` (or matches it), also one
/// that has hidden itself again since. Pages opened by `screenScenarios` only.
export async function messageShown(current: Page, text: string | RegExp): Promise<void> {
  // A RegExp does not cross into the page; its source and flags do.
  const wanted = typeof text === "string" ? { plain: text, source: "", flags: "" } : { plain: null, source: text.source, flags: text.flags };
  await current.waitForFunction((wanted) => {
    const shown = (window as unknown as MessageLog).__quillboxMessages;
    if (!shown) throw new Error("the page's messages are not recorded");
    return shown.some((message) =>
      wanted.plain !== null ? message.includes(wanted.plain) : new RegExp(wanted.source, wanted.flags).test(message),
    );
  }, wanted);
}

export const projectRow = (current: Page, name: string) =>
  current.getByRole("row", { name: `Open details for ${name}`, exact: true });

/// The toolbar's "{visible} of {total}".
export const visibleCount = (current: Page) => current.getByText(/^\d+ of \d+$/).innerText();

/// A file of screen scenarios: one browser for the file, and per scenario one host and one page,
/// whose end state is kept as a screenshot before both are closed.
export interface ScreenScenarios {
  browser: Browser;
  host?: Host;
  page?: Page;
  /// Starts this scenario's host.
  start(options?: HostOptions): Promise<Host>;
  /// Opens the host's page wide enough for the whole toolbar, once the start-up loads answered;
  /// without a token its dialog is still to come.
  open(): Promise<Page>;
  /// `open`, and then once the stored table preferences applied (the filters show then).
  openProjects(): Promise<Page>;
  /// Closes the page and opens a fresh tab on the same profile, as after reopening the window.
  reopenProjects(): Promise<Page>;
  /// A temporary folder of the scenario running now, removed after it.
  scratch(prefix?: string): string;
}

export function screenScenarios(): ScreenScenarios {
  const folders: string[] = [];
  const scenarios: ScreenScenarios = {
    browser: undefined as unknown as Browser,
    async start(options) {
      scenarios.host = await startHost(options);
      return scenarios.host;
    },
    async open() {
      const current = await openPage(scenarios.browser, scenarios.host!.url);
      scenarios.page = current;
      await recordMessages(current);
      await current.setViewportSize({ width: 1600, height: 1000 });
      await settled(current);
      return current;
    },
    async openProjects() {
      const current = await scenarios.open();
      await current.getByRole("button", { name: /^Filters/ }).waitFor();
      return current;
    },
    async reopenProjects() {
      await scenarios.page?.close();
      return scenarios.openProjects();
    },
    scratch(prefix = "quillbox-e2e-scratch-") {
      const folder = mkdtempSync(join(tmpdir(), prefix));
      folders.push(folder);
      return folder;
    },
  };
  beforeAll(async () => {
    scenarios.browser = await openBrowser();
  });
  afterEach(async () => {
    const { page, host } = scenarios;
    scenarios.page = undefined;
    scenarios.host = undefined;
    if (page && !page.isClosed()) await keepScreenshot(page);
    await page?.close();
    await host?.stop();
    for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
  });
  afterAll(async () => {
    await scenarios.browser?.close();
  });
  return scenarios;
}

/// A host signed in to the fake GitHub as "octocat", whose account holds `repositories`.
export const signedInAccount = (repositories: NonNullable<HostOptions["github"]>["repositories"]): HostOptions => ({
  token: "tok",
  github: { login: "octocat", tokens: ["tok"], repositories },
});

/// A page of the host's table at a window size, once all `rows` are listed and the start-up's
/// messages are closed.
export async function openTable(browser: Browser, url: string, rows: number, width: number, height: number): Promise<Page> {
  const current = await openPage(browser, url);
  await current.setViewportSize({ width, height });
  await current.getByText(`${rows} of ${rows}`).waitFor({ timeout: 120_000 });
  await settled(current);
  await closeMessages(current);
  return current;
}

/// `count` repositories "repo-0000" on, every other one private, all in TypeScript; `suffix` and
/// `description` give each one's name ending and description.
export const numberedRepositories = (count: number, description: (i: number) => string | null, suffix: (i: number) => string = () => "") =>
  Array.from({ length: count }, (_, i) => ({
    name: `repo-${String(i).padStart(4, "0")}${suffix(i)}`,
    description: description(i),
    isPrivate: i % 2 === 0,
    primaryLanguage: { name: "TypeScript", color: "#3178c6" },
  }));

/// Every text, tooltip and name drawn in the page that holds a raw `char`: text nodes, and the
/// attributes that name or describe (the fields' typed values aside).
export const drawnRaw = (current: Page, char: string) =>
  current.evaluate((char) => {
    const found: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.textContent!.includes(char)) found.push(node.textContent!);
    for (const element of document.body.querySelectorAll("*"))
      for (const name of ["aria-label", "title", "aria-description", "alt", "aria-valuetext"])
        if (element.getAttribute(name)?.includes(char)) found.push(`${name}=${element.getAttribute(name)}`);
    return found;
  }, char);
