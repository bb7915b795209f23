// Debian's Chromium, headless, with a fresh profile; never a downloaded browser. A scenario opens
// the page of its own test host, may take over the page's clock, and ends with a screenshot kept
// with the test output and, on screens, an accessibility pass.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { expect } from "vitest";
import { buildDir } from "./host";

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function openBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "quillbox-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1440, height: 900 },
    permissions: ["clipboard-read", "clipboard-write"],
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface OpenOptions {
  /// Installs a controllable clock at this time before the page loads; move it with
  /// `page.clock.runFor(ms)`, `fastForward` or `setFixedTime`.
  clock?: Date | number | string;
  /// Path below the host, "/" by default.
  path?: string;
}

/// Opens the page of `url` in a new tab, allowing clipboard use from that origin.
export async function openPage(browser: Browser, url: string, options: OpenOptions = {}): Promise<Page> {
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: url });
  const page = await browser.context.newPage();
  if (options.clock !== undefined) await page.clock.install({ time: options.clock });
  const response = await page.goto(url + (options.path ?? "/"));
  expect(response?.status()).toBe(200);
  await page.waitForSelector("style[data-emotion]", { state: "attached" });
  return page;
}

/// Where the end state of every scenario is kept.
export function screenshotDir(): string {
  return process.env.QUILLBOX_SCREENSHOTS ?? join(buildDir(), "e2e-screenshots");
}

/// Keeps a full-page screenshot named after the running test; answers its path.
export async function keepScreenshot(page: Page, label?: string): Promise<string> {
  const name = (label ?? expect.getState().currentTestName ?? "scenario").replace(/[^\w.-]+/g, "-").slice(0, 150);
  mkdirSync(screenshotDir(), { recursive: true });
  const file = join(screenshotDir(), `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

/// Fails on any serious or critical accessibility violation of the page as it is now.
export async function expectAccessible(page: Page, options: { exclude?: string[] } = {}): Promise<void> {
  let builder = new AxeBuilder({ page });
  for (const selector of options.exclude ?? []) builder = builder.exclude(selector);
  const results = await builder.analyze();
  const grave = results.violations
    .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
    .map((violation) => `${violation.impact} ${violation.id}: ${violation.help} (${violation.nodes.map((node) => node.target.join(" ")).join(", ")})`);
  expect(grave).toStrictEqual([]);
}
