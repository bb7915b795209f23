// The embedded page as the test host serves it: the policy, the nonce and the script hash.
import { createHash } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible, keepScreenshot, openBrowser, openPage, type Browser } from "./browser";
import { startHost, type Host } from "./host";

let browser: Browser;
let host: Host;
const hostUrl = () => host.url;

beforeAll(async () => {
  host = await startHost({ fakeGithub: false, memoryCredentials: false });
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const fixedPolicy = (nonce: string, scriptHash: string) =>
  "default-src 'self'; connect-src 'self' ipc:; img-src 'self' " +
  "data: blob: https://github.com https://avatars.githubusercontent.com https://*.githubusercontent.com; " +
  `style-src 'self' 'nonce-${nonce}'; style-src-attr 'none'; font-src 'self' data:; ` +
  `script-src 'self' ${scriptHash}; object-src 'none'; base-uri 'none'; form-action 'none'`;

interface Loaded {
  page: Page;
  policy: string;
  html: string;
  nonce: string;
}

/// Opens the page, recording every policy violation from before the first script runs.
async function load(): Promise<Loaded> {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { violations: string[] }).violations = seen;
    document.addEventListener("securitypolicyviolation", (event) =>
      seen.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  const response = await page.goto(hostUrl() + "/");
  expect(response?.status()).toBe(200);
  const html = await response!.text();
  const nonce = /<style nonce="([^"]+)">/.exec(html)?.[1] ?? "";
  // The page has rendered once the styling engine put its styles in.
  await page.waitForSelector("style[data-emotion]", { state: "attached" });
  return { page, policy: response!.headers()["content-security-policy"] ?? "", html, nonce };
}

describe("the served page", () => {
  it("sends the exact policy with its nonce and the bundle's SHA-256", async () => {
    const { page, policy, html, nonce } = await load();
    const bundlePath = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(html)?.[1];
    expect(bundlePath).toMatch(/^\/assets\/index-[\w-]+\.js$/);
    const bundle = await (await fetch(hostUrl() + bundlePath)).arrayBuffer();
    const digest = createHash("sha256").update(Buffer.from(bundle)).digest("base64");
    expect(nonce).toMatch(/^[A-Za-z0-9+/]{22}==$/);
    expect(policy).toBe(fixedPolicy(nonce, `'sha256-${digest}'`));
    await page.close();
  });

  it("runs without a policy violation, every style element carrying the nonce", async () => {
    const { page, nonce } = await load();
    const styles = await page.evaluate(() =>
      [...document.querySelectorAll("style")].map((style) => ({
        nonce: style.nonce,
        emotion: style.getAttribute("data-emotion"),
      })),
    );
    expect(styles.filter((style) => style.emotion?.startsWith("quillbox")).length).toBeGreaterThan(0);
    for (const style of styles) expect(style.nonce).toBe(nonce);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe("rgb(13, 17, 23)");
    expect(await page.evaluate(() => (window as unknown as { violations: string[] }).violations)).toStrictEqual([]);
    await page.close();
  });

  it("refuses a style element without the nonce and style attributes in markup, but not styles set by script", async () => {
    const { page } = await load();
    const outcome = await page.evaluate(async () => {
      const probe = document.body.appendChild(document.createElement("div"));
      probe.className = "nonce-probe";
      probe.setAttribute("style", "min-height: 7px");
      const scripted = document.body.appendChild(document.createElement("div"));
      scripted.style.minHeight = "5px";
      const style = document.createElement("style");
      style.textContent = ".nonce-probe { height: 9px }";
      document.head.appendChild(style);
      await new Promise((resolve) => setTimeout(resolve, 50));
      return {
        attribute: getComputedStyle(probe).minHeight,
        element: getComputedStyle(probe).height,
        scripted: getComputedStyle(scripted).minHeight,
      };
    });
    expect(outcome).toStrictEqual({ attribute: "0px", element: "0px", scripted: "5px" });
    const violations = await page.evaluate(() => (window as unknown as { violations: string[] }).violations);
    expect(new Set(violations)).toStrictEqual(new Set(["style-src-elem inline", "style-src-attr inline"]));
    await page.close();
  });

  it("gives two loads different nonces", async () => {
    const first = await load();
    const second = await load();
    expect(first.nonce).not.toBe("");
    expect(second.nonce).not.toBe(first.nonce);
    await first.page.close();
    await second.page.close();
  });

  it("runs on the scenario's clock and passes the accessibility check as it starts", async () => {
    const page = await openPage(browser, hostUrl(), { clock: "2025-06-01T10:00:00Z" });
    await page.clock.pauseAt(new Date("2025-06-01T10:05:00Z"));
    expect(await page.evaluate(() => new Date().toISOString())).toBe("2025-06-01T10:05:00.000Z");
    const fired = page.evaluate(() => new Promise<number>((resolve) => setTimeout(() => resolve(Date.now()), 60_000)));
    await page.clock.runFor(60_000);
    expect(await fired).toBe(Date.parse("2025-06-01T10:06:00Z"));
    // The checker waits on timers of its own.
    await page.clock.resume();
    await expectAccessible(page);
    await keepScreenshot(page, "page-at-start");
    // A nameless button is a critical violation, which the check must not let pass.
    await page.evaluate(() => document.body.appendChild(document.createElement("button")));
    await expect(expectAccessible(page)).rejects.toThrow(/critical button-name/);
    await page.close();
  });
});
