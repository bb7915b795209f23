// What every screen scenario does with the page around the screen it tries: wait for the start-up
// loads, get the token dialog out of the way, close the root's messages, find a project's row.
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot, openBrowser, type Browser } from "./browser";
import type { Host } from "./host";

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

export const projectRow = (current: Page, name: string) =>
  current.getByRole("row", { name: `Open details for ${name}`, exact: true });

/// The toolbar's "{visible} of {total}".
export const visibleCount = (current: Page) => current.getByText(/^\d+ of \d+$/).innerText();

/// A file's browser, and the host and page of the scenario running now.
export interface Scenarios {
  browser: Browser;
  host?: Host;
  page?: Page;
}

/// One browser for the file and a host and page per scenario: each scenario's end state is kept,
/// and its page closes before its host stops (an open connection would keep the host from ending).
export function scenarioPerHost(): Scenarios {
  const scenarios = {} as Scenarios;
  beforeAll(async () => {
    scenarios.browser = await openBrowser();
  });
  afterEach(async () => {
    if (scenarios.page) await keepScreenshot(scenarios.page);
    await scenarios.page?.close();
    scenarios.page = undefined;
    await scenarios.host?.stop();
    scenarios.host = undefined;
  });
  afterAll(async () => {
    await scenarios.browser?.close();
  });
  return scenarios;
}
