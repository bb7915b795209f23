import { fileURLToPath } from "node:url";
import { defineConfig, mergeConfig } from "vitest/config";
import e2e from "./vitest.e2e.config";

// The page's benchmark under bench/page: the browser harness of tests/e2e, one file at a time so
// nothing else competes for the machine while it measures. Run by bench/page/run (make bench).
const here = fileURLToPath(new URL(".", import.meta.url));

export default mergeConfig(
  e2e,
  defineConfig({
    test: {
      dir: `${here}../bench/page`,
      include: ["**/*.measure.ts"],
      fileParallelism: false,
      maxWorkers: 1,
    },
  }),
);
