// What the page's benchmarks share: the run's browser, host and workspace, ended after it.
import { rmSync } from "node:fs";
import { afterAll } from "vitest";
import type { Browser } from "../../tests/e2e/browser";
import type { Host } from "../../tests/e2e/host";

export interface BenchRun {
  browser?: Browser;
  host?: Host;
  /// The workspace folder the run made, removed after it.
  builds?: string;
}

/// A run whose parts are closed after the file's measurements: a fake account of a thousand
/// repositories needs its time, as the host deletes their bare repositories when it stops.
export function benchRun(): BenchRun {
  const run: BenchRun = {};
  afterAll(async () => {
    try {
      await run.browser?.close();
      await run.host?.stop(100_000);
    } finally {
      if (run.builds) rmSync(run.builds, { recursive: true, force: true });
    }
  });
  return run;
}

export const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
