import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Browser scenarios under tests/e2e: Debian's Chromium driven by playwright-core, each file against
// a test host of its own (startHost), so files run in parallel. Run by tests/e2e/run, not by
// `npm run test`.
const here = fileURLToPath(new URL(".", import.meta.url));

// A sanitizer build's test host runs several times slower; the build writes by how much.
function slowdown(): number {
  const build = process.env.QUILLBOX_BUILD_DIR ?? `${here}../build`;
  try {
    return Math.max(1, Number(readFileSync(`${build}/test-slowdown`, "utf8").trim()) || 1);
  } catch {
    return 1;
  }
}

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
    testTimeout: 120_000 * slowdown(),
    hookTimeout: 120_000 * slowdown(),
    fileParallelism: true,
    maxWorkers: Number(process.env.QUILLBOX_E2E_WORKERS ?? 4),
  },
});
