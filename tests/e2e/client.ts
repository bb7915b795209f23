// The page's own command client, bundled for the browser and installed in a loaded page as
// `window.quillbox`, so a scenario can call every command exactly as the page does (the same
// transport, wrappers and error texts) before a screen exists for it.
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { build } from "vite";

let bundle: Promise<string> | undefined;

async function bundleClient(): Promise<string> {
  const ui = resolve(import.meta.dirname, "../../ui");
  const output = await build({
    configFile: false,
    root: ui,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: { entry: join(ui, "src/shell/commandClient.ts"), formats: ["iife"], name: "quillboxCommandClient" },
    },
  });
  const results = Array.isArray(output) ? output : [output];
  for (const result of results) {
    if (!("output" in result)) continue;
    const chunk = result.output.find((item) => item.type === "chunk");
    if (chunk && chunk.type === "chunk") return chunk.code;
  }
  throw new Error("the command client bundle has no script");
}

/// Installs the client in `page` (loaded from a test host); `window.quillbox` is the client of
/// `commandClient()` and `window.quillboxEvents` collects what `listenEvent` handlers received.
export async function installClient(page: Page): Promise<void> {
  const code = await (bundle ??= bundleClient());
  // Evaluated through the browser's debugging protocol, which the page's script policy does not govern.
  await page.evaluate(`${code}
window.quillbox = quillboxCommandClient.commandClient();
window.quillboxEvents = [];`);
}

export type ClientAnswer = { ok: true; value: unknown } | { ok: false; error: string };

/// Calls one wrapper of the installed client in the page: its answer, or the rejection text.
export function clientCall(page: Page, wrapper: string, ...args: unknown[]): Promise<ClientAnswer> {
  return page.evaluate(
    async ({ wrapper, args }) => {
      const client = (window as unknown as { quillbox: Record<string, (...a: unknown[]) => Promise<unknown>> }).quillbox;
      try {
        return { ok: true as const, value: await client[wrapper](...args) };
      } catch (error) {
        return { ok: false as const, error: typeof error === "string" ? error : `not a text: ${String(error)}` };
      }
    },
    { wrapper, args },
  );
}

/// The answer of a wrapper that must succeed.
export async function clientValue<T>(page: Page, wrapper: string, ...args: unknown[]): Promise<T> {
  const answer = await clientCall(page, wrapper, ...args);
  if (!answer.ok) throw new Error(`${wrapper} failed: ${answer.error}`);
  return answer.value as T;
}

/// A full scan asked by a scenario. The page scans on its own as well (at start-up and on file
/// events), and a scan overtaken by one of those answers that it was superseded: ask again then.
export async function scanBuilds<T>(page: Page): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    const answer = await clientCall(page, "scanBuilds");
    if (answer.ok) return answer.value as T;
    if (attempt === 10 || !answer.error.includes("superseded")) throw new Error(`scanBuilds failed: ${answer.error}`);
  }
}
