// A release signed at run time with a key the test makes installs into the test's install path with
// progress events; a tampered package is refused and the installed file stays as it was.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot, openBrowser, openPage, type Browser } from "./browser";
import { installClient } from "./client";
import { startHost, type Host } from "./host";
import { ANSWERS, problems, updateProgress } from "./recordSchemas";

const keys = mkdtempSync(join(tmpdir(), "quillbox-release-key-"));
const base64 = (file: string) => readFileSync(file).toString("base64");

/// Base64 of the public-key file of a minisign key pair made now.
function makeKey(): string {
  execFileSync("minisign", ["-G", "-W", "-f", "-p", join(keys, "release.pub"), "-s", join(keys, "release.key")], { stdio: "ignore" });
  return base64(join(keys, "release.pub"));
}

/// Base64 of the .minisig file of `content`.
function sign(content: string): string {
  const file = join(keys, "package");
  writeFileSync(file, content);
  execFileSync("minisign", ["-S", "-s", join(keys, "release.key"), "-m", file, "-x", `${file}.minisig`, "-t", "quillbox test release"], {
    stdio: "ignore",
  });
  return base64(`${file}.minisig`);
}

let browser: Browser;
let publicKey: string;
let host: Host | undefined;
let page: Page | undefined;
let installDir: string;

beforeAll(async () => {
  publicKey = makeKey();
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
  rmSync(keys, { recursive: true, force: true });
});

/// A host whose install path holds "old program", offering a release of `package` signed as `signedContent`.
async function offer(packageContent: string, signedContent: string): Promise<string> {
  installDir = mkdtempSync(join(tmpdir(), "quillbox-install-"));
  const program = join(installDir, "quillbox");
  writeFileSync(program, "old program\n");
  chmodSync(program, 0o755);
  host = await startHost({ token: "ghp_updates", installPath: program, updateKey: publicKey });
  await host.github.script({
    release: {
      version: "0.5.0",
      notes: "Faster scans",
      pubDate: "2025-06-01T09:05:07Z",
      package: Buffer.from(packageContent).toString("base64"),
      signature: sign(signedContent),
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

type Client = Record<string, (...args: unknown[]) => Promise<unknown>>;

async function checkAndInstall(): Promise<{ check: unknown; install: { ok: boolean; error?: unknown } }> {
  return page!.evaluate(async () => {
    const client = (window as unknown as { quillbox: Client }).quillbox;
    const check = await client.checkForUpdate();
    try {
      await client.installUpdate({ expectedVersion: "0.5.0" });
      return { check, install: { ok: true } };
    } catch (error) {
      return { check, install: { ok: false, error } };
    }
  });
}

const progress = () => page!.evaluate(() => (window as unknown as { quillboxEvents: { downloaded: number; total: number | null; finished: boolean }[] }).quillboxEvents);

describe("installing an update from the page", () => {
  it("installs a signed release into the install path, reporting progress piece by piece", async () => {
    const content = "new program, version 0.5.0\n".repeat(64);
    const program = await offer(content, content);
    const { check, install } = await checkAndInstall();
    expect(check).toMatchObject({ channelStatus: "published", update: { version: "0.5.0", currentVersion: "0.4.0" } });
    expect(install).toStrictEqual({ ok: true });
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
    expect(String(install.error)).toContain("the package signature does not match its content");
    expect(readFileSync(program, "utf8")).toBe("old program\n");
  });
});
