import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Browser scenarios under tests/e2e: Debian's Chromium driven by playwright-core, each file against
// a test host of its own (startHost), so files run in parallel. Run by tests/e2e/run, not by
// `npm run test`.
const here = fileURLToPath(new URL(".", import.meta.url));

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
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: true,
    maxWorkers: Number(process.env.QUILLBOX_E2E_WORKERS ?? 4),
  },
});
