import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Browser scenarios under tests/e2e: Debian's Chromium driven by playwright-core, each file against
// a test host of its own (startHost), so files run in parallel. Run by tests/e2e/run, not by
// `npm run test`.
const here = fileURLToPath(new URL(".", import.meta.url));

// A sanitizer build's test host runs several times slower; the build writes by how much. A page run
// with Chromium's CPU throttled (QUILLBOX_E2E_CPU_SLOWDOWN, see tests/e2e/browser.ts) is slower by
// that much again.
function slowdown(): number {
  const build = process.env.QUILLBOX_BUILD_DIR ?? `${here}../build`;
  let host = 1;
  try {
    host = Math.max(1, Number(readFileSync(`${build}/test-slowdown`, "utf8").trim()) || 1);
  } catch {
    host = 1;
  }
  return host * Math.max(1, Number(process.env.QUILLBOX_E2E_CPU_SLOWDOWN ?? 1) || 1);
}
const scale = slowdown();

export default defineConfig({
  resolve: {
    alias: {
      "playwright-core": `${here}node_modules/playwright-core`,
      "@axe-core/playwright": `${here}node_modules/@axe-core/playwright`,
      vite: `${here}node_modules/vite`,
    },
  },
  test: {
    dir: `${here}../tests/e2e`,
    include: ["**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000 * scale,
    hookTimeout: 120_000 * scale,
    // Every wait of a scenario scales alike: expect.poll's default and, through `slowdown`, the
    // browser's own (tests/e2e/browser.ts).
    expect: { poll: { timeout: 1_000 * scale } },
    provide: { slowdown: scale },
    fileParallelism: true,
    maxWorkers: Number(process.env.QUILLBOX_E2E_WORKERS ?? 4),
  },
});
