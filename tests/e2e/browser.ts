// Debian's Chromium, headless, with a fresh profile; never a downloaded browser. A scenario opens
// the page of its own test host, may take over the page's clock, and ends with a screenshot kept
// with the test output and, on screens, an accessibility pass.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import { chromium, type BrowserContext, type Locator, type Page } from "playwright-core";
import { expect, inject } from "vitest";
import { buildDir } from "./host";

declare module "vitest" {
  export interface ProvidedContext {
    /// How many times slower than a plain build on an idle machine the scenarios run
    /// (ui/vitest.e2e.config.ts).
    slowdown: number;
  }
}

/// QUILLBOX_E2E_CPU_SLOWDOWN=6 runs every page with Chromium's CPU throttled that many times, as on
/// a busy machine; on demand only.
const cpuSlowdown = Math.max(1, Number(process.env.QUILLBOX_E2E_CPU_SLOWDOWN ?? 1) || 1);
const throttled = new WeakMap<Page, Promise<void>>();

function throttle(page: Page): Promise<void> {
  let done = throttled.get(page);
  if (!done) {
    done =
      cpuSlowdown > 1
        ? page
            .context()
            .newCDPSession(page)
            .then((session) => session.send("Emulation.setCPUThrottlingRate", { rate: cpuSlowdown }))
            .then(() => undefined)
        : Promise.resolve();
    throttled.set(page, done);
  }
  return done;
}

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
  context.setDefaultTimeout(30_000 * inject("slowdown"));
  // Pages a scenario opens by itself are throttled as well; openPage waits for it.
  context.on("page", (page) => void throttle(page).catch(() => undefined));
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
  await throttle(page);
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

/// Fails on any serious or critical accessibility violation of the page as it is now, once its
/// transitions have ended: a button just enabled still shows its disabled grey for a moment, and a
/// colour read halfway is neither state's.
export async function expectAccessible(page: Page, options: { exclude?: string[] } = {}): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.playState === "running" && Number.isFinite(animation.effect?.getComputedTiming().endTime ?? Infinity))
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
  let builder = new AxeBuilder({ page });
  for (const selector of options.exclude ?? []) builder = builder.exclude(selector);
  const results = await builder.analyze();
  const grave = results.violations
    .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
    .map((violation) => `${violation.impact} ${violation.id}: ${violation.help} (${violation.nodes.map((node) => node.target.join(" ")).join(", ")})`);
  if (grave.length > 0) throw new Error(`serious or critical accessibility violations:\n${grave.join("\n")}`);
}

/// Moves into the open `menu` with the arrow keys and runs the accessibility check with an item
/// focused from the keyboard, a state the mouse never shows.
export async function expectAccessibleWithKeyboardFocus(page: Page, menu: Locator): Promise<void> {
  await page.keyboard.press("ArrowDown");
  await menu.locator('[role="menuitem"]:focus-visible').waitFor();
  await expectAccessible(page);
}
