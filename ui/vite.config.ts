import { availableParallelism, loadavg } from "node:os";
import { defineConfig } from "vitest/config";

// The program embeds exactly two files: index.html and one module script. Styles are made at run
// time by the styling engine, so no stylesheet, no other chunk and no inline script may appear.
// QUILLBOX_PROFILE_BUILD=1 gives a build for profiling only (bench/page with QUILLBOX_BENCH_PROFILE):
// names kept, source maps, and React's profiling renderer. The shipped build never sets it.
const profiling = process.env.QUILLBOX_PROFILE_BUILD === "1";

// A machine busier than its cores runs each test slower by about its load per core: the limits
// that only guard against a hang grow with it. (How many test files run at once is bounded by
// scripts/unit-tests.mjs.)
const busy = Math.max(1, loadavg()[0] / availableParallelism());

export default defineConfig({
  resolve: profiling ? { alias: { "react-dom/client": "react-dom/profiling" } } : undefined,
  publicDir: false,
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    cssMinify: false,
    modulePreload: false,
    minify: !profiling,
    sourcemap: profiling,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      onwarn(warning, report) {
        // The toolkit marks its modules "use client", which means nothing in a single bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        report(warning);
      },
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
      },
    },
  },
  test: {
    environment: "jsdom",
    // Rendering the toolkit's components in jsdom is slow on a busy machine; no test measures speed.
    testTimeout: 30_000 * busy,
    hookTimeout: 10_000 * busy,
    provide: { slowdown: busy },
    setupFiles: ["src/testSetup.ts"],
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
