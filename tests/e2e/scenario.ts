// The life of a scenario file's browser, hosts and pages: one browser for the file, and after each
// scenario a screenshot of its page, then the page closed, the host stopped and scratch folders
// removed, so a failing scenario leaves nothing behind for the next one.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot, openBrowser, type Browser } from "./browser";
import type { Host } from "./host";

export interface Scenario {
  browser: Browser;
  host: Host | undefined;
  page: Page | undefined;
  /// A temporary folder removed after the scenario.
  scratch(prefix?: string): string;
}

/// Registers the hooks of the calling file; set `host` and `page` as each scenario starts them.
export function scenarioLifecycle(): Scenario {
  const folders: string[] = [];
  const scenario: Scenario = {
    browser: undefined as unknown as Browser,
    host: undefined,
    page: undefined,
    scratch(prefix = "quillbox-e2e-scratch-") {
      const folder = mkdtempSync(join(tmpdir(), prefix));
      folders.push(folder);
      return folder;
    },
  };
  beforeAll(async () => {
    scenario.browser = await openBrowser();
  });
  afterEach(async () => {
    if (scenario.page) await keepScreenshot(scenario.page);
    await scenario.page?.close();
    scenario.page = undefined;
    await scenario.host?.stop();
    scenario.host = undefined;
    for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
  });
  afterAll(async () => {
    await scenario.browser?.close();
  });
  return scenario;
}
