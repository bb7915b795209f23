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
