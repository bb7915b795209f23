// The embedded page as the test host serves it: the policy, the nonce and the script hash.
import { createHash } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openBrowser, type Browser } from "./browser";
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
  "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' asset: http://asset.localhost " +
  "data: blob: https://github.com https://avatars.githubusercontent.com https://*.githubusercontent.com; " +
  `style-src 'self' 'nonce-${nonce}'; style-src-attr 'unsafe-inline'; font-src 'self' data:; ` +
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

  it("refuses a style element without the nonce but applies inline style attributes", async () => {
    const { page } = await load();
    const outcome = await page.evaluate(async () => {
      const probe = document.body.appendChild(document.createElement("div"));
      probe.className = "nonce-probe";
      probe.setAttribute("style", "width: 7px");
      const style = document.createElement("style");
      style.textContent = ".nonce-probe { height: 9px }";
      document.head.appendChild(style);
      await new Promise((resolve) => setTimeout(resolve, 50));
      return { width: getComputedStyle(probe).width, height: getComputedStyle(probe).height };
    });
    expect(outcome).toStrictEqual({ width: "7px", height: "0px" });
    const violations = await page.evaluate(() => (window as unknown as { violations: string[] }).violations);
    expect(violations.length).toBeGreaterThan(0);
    expect(new Set(violations)).toStrictEqual(new Set(["style-src-elem inline"]));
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
});
