// A release signed at run time with a key the test makes installs into the test's install path with
// progress events; a tampered package is refused and the installed file stays as it was.
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot, openBrowser, openPage, type Browser } from "./browser";
import { clientCall, clientValue, installClient, type ClientAnswer } from "./client";
import { startHost, type Host } from "./host";
import { ANSWERS, problems, updateProgress } from "./recordSchemas";
import { makeReleaseKey, type ReleaseKey } from "./release";

let browser: Browser;
let key: ReleaseKey;
let host: Host | undefined;
let page: Page | undefined;
let installDir: string;

beforeAll(async () => {
  key = makeReleaseKey();
  browser = await openBrowser();
});

afterEach(async () => {
  if (page) await keepScreenshot(page);
  await page?.close();
  await host?.stop();
  rmSync(installDir, { recursive: true, force: true });
});

afterAll(async () => {
  await browser?.close();
  key?.remove();
});

/// A host whose install path holds "old program", offering a release of `package` signed as `signedContent`.
async function offer(packageContent: string, signedContent: string): Promise<string> {
  installDir = mkdtempSync(join(tmpdir(), "quillbox-install-"));
  const program = join(installDir, "quillbox");
  writeFileSync(program, "old program\n");
  chmodSync(program, 0o755);
  host = await startHost({ token: "ghp_updates", installPath: program, updateKey: key.publicKey });
  await host.github.script({
    release: {
      version: "0.5.0",
      notes: "Faster scans",
      pubDate: "2025-06-01T09:05:07Z",
      package: Buffer.from(packageContent).toString("base64"),
      signature: key.sign(signedContent),
      pieces: 4,
      pieceDelayMs: 30,
    },
  });
  page = await openPage(browser, host.url);
  await installClient(page);
  await page.evaluate(async () => {
    const w = window as unknown as { quillbox: { listenUpdateProgress(h: (e: unknown) => void): Promise<unknown> }; quillboxEvents: unknown[] };
    await w.quillbox.listenUpdateProgress((event) => w.quillboxEvents.push((event as { payload: unknown }).payload));
  });
  return program;
}

async function checkAndInstall(): Promise<{ check: unknown; install: ClientAnswer }> {
  const check = await clientValue(page!, "checkForUpdate");
  return { check, install: await clientCall(page!, "installUpdate", { expectedVersion: "0.5.0" }) };
}

const progress = () => page!.evaluate(() => (window as unknown as { quillboxEvents: { downloaded: number; total: number | null; finished: boolean }[] }).quillboxEvents);

describe("installing an update from the page", () => {
  it("installs a signed release into the install path, reporting progress piece by piece", async () => {
    const content = "new program, version 0.5.0\n".repeat(64);
    const program = await offer(content, content);
    const { check, install } = await checkAndInstall();
    expect(check).toMatchObject({ channelStatus: "published", update: { version: "0.5.0", currentVersion: "0.4.0" } });
    expect(install).toStrictEqual({ ok: true, value: null });
    expect(readFileSync(program, "utf8")).toBe(content);

    await expect.poll(async () => (await progress()).at(-1)?.finished).toBe(true);
    const events = await progress();
    for (const event of events) expect(problems(updateProgress, event)).toStrictEqual([]);
    expect(problems(ANSWERS.checkForUpdate, check)).toStrictEqual([]);
    const pieces = events.filter((event) => !event.finished);
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.map((event) => event.downloaded)).toStrictEqual([...pieces.map((event) => event.downloaded)].sort((a, b) => a - b));
    expect(events.at(-1)).toStrictEqual({ downloaded: content.length, total: content.length, finished: true });
    const download = (await host!.github.requests()).filter((request) => request.path.includes("releases/assets"));
    expect(download[0]?.headers.authorization).toBe("Bearer ghp_updates");
  });

  it("refuses a tampered package and leaves the installed program unchanged", async () => {
    const content = "new program, version 0.5.0\n";
    const program = await offer("tampered program\n", content);
    const { install } = await checkAndInstall();
    expect(install.ok).toBe(false);
    expect(!install.ok && install.error).toContain("the package signature does not match its content");
    expect(readFileSync(program, "utf8")).toBe("old program\n");
  });
});
