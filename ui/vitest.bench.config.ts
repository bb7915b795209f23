import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The page's benchmark under bench/page: the browser harness of tests/e2e, alone, so nothing else
// competes for the machine while it measures. Run by bench/page/run (make bench).
const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  resolve: {
    alias: {
      "playwright-core": `${here}node_modules/playwright-core`,
      "@axe-core/playwright": `${here}node_modules/@axe-core/playwright`,
    },
  },
  test: {
    dir: `${here}../bench/page`,
    include: ["**/*.measure.ts"],
    environment: "node",
    testTimeout: 900_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
