// The page's unit tests (npm run test): vitest over the test files (arguments filter them as
// vitest's do), at most QUILLBOX_TEST_WORKERS files at once (scripts/run-tests sets it from JOBS;
// unset: vitest's own number).
//
// Vitest gives each worker a fixed time to start and answer (60 seconds, not an option), which a
// machine at a high load can miss. The files of such a worker did not run, and vitest counts the
// run as failed although none of their tests did. Those files are run again (up to twice); any
// other error, a test that failed, or a file that still did not start fails the run.
import { createVitest } from "vitest/node";

const workers = Number(process.env.QUILLBOX_TEST_WORKERS) || undefined;
const filters = process.argv.slice(2);
const vitest = await createVitest("test", { watch: false, ...(workers ? { maxWorkers: workers } : {}) });
const startFailure = /^\[vitest-pool\]: (Failed to start \w+ worker|Timeout starting \w+ runner)/;

let failed = false;
try {
  let pending = await vitest.getRelevantTestSpecifications(filters);
  let run = await vitest.start(filters);
  for (let attempt = 1; ; attempt++) {
    const others = run.unhandledErrors.filter((error) => !startFailure.test(String(error?.message ?? error)));
    const finished = new Set(
      run.testModules.filter((module) => ["passed", "failed", "skipped"].includes(module.state())).map((module) => module.moduleId),
    );
    pending = pending.filter((file) => !finished.has(file.moduleId));
    if (others.length > 0 || pending.length === 0 || attempt > 2) {
      failed = others.length > 0 || pending.length > 0;
      break;
    }
    console.log(`\n${pending.length} test file(s) did not start in time: running them again\n`);
    run = await vitest.runTestSpecifications(pending);
  }
  if (vitest.state.getTestModules().some((module) => module.state() === "failed")) failed = true;
} catch (error) {
  console.error(error);
  failed = true;
}
await vitest.close();
process.exit(failed ? 1 : 0);
