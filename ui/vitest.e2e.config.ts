import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Browser tests under tests/e2e: Debian's Chromium driven by playwright-core against the test
// host that tests/e2e/run starts. Run by tests/e2e/run, not by `npm run test`.
const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  resolve: {
    alias: { "playwright-core": `${here}node_modules/playwright-core` },
  },
  test: {
    dir: `${here}../tests/e2e`,
    include: ["**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
