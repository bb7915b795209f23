import { describe, expect, it, vi } from "vitest";
import type { LocalProjectRequest, ScanDelta, ScanResult } from "../shell/records";
import { createScanCoordinator, REVISION_POLL_MS, startRevisionPoll, type Severity } from "./scanCoordinator";
import { deferred, entry, scanResult, settle, type Deferred } from "./testing";

/// Commands whose answers the test gives, one deferred per call, with the sink's observations.
function harness() {
  const calls: { name: string; changes?: LocalProjectRequest[] }[] = [];
  const full: Deferred<ScanResult>[] = [];
  const delta: Deferred<ScanDelta>[] = [];
  const revision: Deferred<string>[] = [];
  const state = {
    scan: null as ScanResult | null,
    scanning: false,
    ready: false,
    messages: [] as [string, Severity][],
  };
  const coordinator = createScanCoordinator(
    {
      scanBuilds: () => {
        calls.push({ name: "scan_builds" });
        full.push(deferred());
        return full[full.length - 1].promise;
      },
      scanLocalDelta: ({ changes }) => {
        calls.push({ name: "scan_local_delta", changes });
        delta.push(deferred());
        return delta[delta.length - 1].promise;
      },
      workspaceRevision: () => {
        calls.push({ name: "workspace_revision" });
        revision.push(deferred());
        return revision[revision.length - 1].promise;
      },
    },
    {
      setScan: (update) => (state.scan = update(state.scan)),
      setScanning: (on) => (state.scanning = on),
      setScanReady: (on) => (state.ready = on),
      notify: (message, severity) => state.messages.push([message, severity]),
    },
  );
  const names = () => calls.map((call) => call.name);
  return { coordinator, calls, names, full, delta, revision, state };
}

const alpha = entry("builds", "alpha");
const beta = entry("builds", "beta");
const gamma = entry("builds", "gamma");
const gammaChange = [{ rootId: "builds", folder: "gamma" }];

type Harness = ReturnType<typeof harness>;

/// A harness whose first full scan has answered with alpha and beta at revision r1.
async function scanned() {
  const h = harness();
  const first = h.coordinator.fullScan();
  h.full[0].resolve(scanResult("r1", [alpha, beta]));
  await first;
  return h;
}

describe("full scans", () => {
  it("sets scanning, then the scan and ready; a failure is one error and leaves ready off", async () => {
    const h = harness();
    const run = h.coordinator.fullScan();
    expect([h.state.scanning, h.state.ready]).toStrictEqual([true, false]);
    h.full[0].resolve(scanResult("r1", [alpha]));
    await run;
    expect([h.state.scanning, h.state.ready, h.state.scan?.revision]).toStrictEqual([false, true, "r1"]);

    const failing = h.coordinator.fullScan();
    expect(h.state.ready).toBe(false);
    h.full[1].reject("Could not list workspace root");
    await failing;
    expect([h.state.scanning, h.state.ready]).toStrictEqual([false, false]);
    expect(h.state.messages).toStrictEqual([["Could not list workspace root", "error"]]);
    expect(h.state.scan?.revision).toBe("r1");
  });

  it("drops a stale answer and a stale refusal; only the newest scan ends scanning", async () => {
    const h = harness();
    const older = h.coordinator.fullScan();
    const newer = h.coordinator.fullScan();
    h.full[0].reject("The local scan was superseded by a newer request");
    await older;
    expect(h.state.scanning).toBe(true);
    h.full[1].resolve(scanResult("r2", [beta]));
    await newer;
    expect(h.state.messages).toStrictEqual([]);
    expect([h.state.scanning, h.state.scan?.revision]).toStrictEqual([false, "r2"]);
  });
});

describe("incremental scans", () => {
  it("runs a full scan instead before the first scan or for an empty change list", async () => {
    const h = harness();
    void h.coordinator.incrementalScan(gammaChange);
    expect(h.names()).toStrictEqual(["scan_builds"]);
    h.full[0].resolve(scanResult("r1", [alpha]));
    await settle();
    void h.coordinator.incrementalScan([]);
    expect(h.names()).toStrictEqual(["scan_builds", "scan_builds"]);
  });

  it("merges the delta and takes its revision without touching scanning", async () => {
    const h = await scanned();
    const run = h.coordinator.incrementalScan(gammaChange);
    expect(h.state.scanning).toBe(false);
    h.delta[0].resolve({ upserts: [gamma], removed: [{ rootId: "builds", folder: "beta" }], revision: "r2" });
    await run;
    expect(h.state.scan?.entries.map((e) => e.folder)).toStrictEqual(["alpha", "gamma"]);
    expect(h.state.scan?.revision).toBe("r2");
    expect(h.names()).toStrictEqual(["scan_builds", "scan_local_delta"]);
  });

  it("that overtakes a full scan drops its answer, keeps scanning on and runs exactly one more full scan", async () => {
    const h = await scanned();
    const slow = h.coordinator.fullScan();
    const quick = h.coordinator.incrementalScan(gammaChange);
    h.delta[0].resolve({ upserts: [gamma], removed: [], revision: "r3" });
    await settle();
    expect(h.state.scan?.entries.map((e) => e.folder)).toStrictEqual(["alpha", "beta", "gamma"]);
    expect(h.state.scanning).toBe(true);
    expect(h.names()).toStrictEqual(["scan_builds", "scan_builds", "scan_local_delta", "scan_builds"]);
    h.full[1].resolve(scanResult("stale", []));
    await slow;
    expect(h.state.scan?.revision).toBe("r3");
    expect(h.state.scanning).toBe(true);
    h.full[2].resolve(scanResult("r4", [alpha, beta, gamma]));
    await quick;
    expect([h.state.scanning, h.state.ready, h.state.scan?.revision]).toStrictEqual([false, true, "r4"]);
    expect(h.names().filter((name) => name === "scan_builds")).toHaveLength(3);
  });

  // The backend began the page's scans in the other order than sent: it refuses the newest as
  // superseded and accepts the older full scan, whose answer the page drops.
  const superseded = "The local scan was superseded by a newer request";
  it.each([
    {
      refused: "the full scan after the delta",
      refuse: async (h: Harness) => {
        h.delta[0].resolve({ upserts: [gamma], removed: [], revision: "r3" });
        await settle();
        h.full[2].reject(superseded);
      },
      fullScans: 4,
    },
    { refused: "the delta", refuse: async (h: Harness) => h.delta[0].reject(superseded), fullScans: 3 },
  ])("that overtakes a full scan, when the backend refuses $refused as superseded, scans again silently", async ({ refuse, fullScans }) => {
    const h = await scanned();
    const slow = h.coordinator.fullScan();
    const quick = h.coordinator.incrementalScan(gammaChange);
    await refuse(h);
    h.full[1].resolve(scanResult("stale", []));
    await settle();
    expect([h.state.scanning, h.state.ready]).toStrictEqual([true, false]);
    expect(h.full).toHaveLength(fullScans);
    h.full[fullScans - 1].resolve(scanResult("r4", [alpha, beta, gamma]));
    await Promise.all([slow, quick]);
    expect([h.state.scanning, h.state.ready, h.state.scan?.revision]).toStrictEqual([false, true, "r4"]);
    expect(h.state.messages).toStrictEqual([]);
  });

  it("falls back to a full scan with a warning, but drops a stale failure", async () => {
    const h = await scanned();
    const run = h.coordinator.incrementalScan(gammaChange);
    h.delta[0].reject("Unknown workspace root: builds");
    await settle();
    expect(h.state.messages).toStrictEqual([
      ["Incremental scan failed; refreshing all projects. Unknown workspace root: builds", "warning"],
    ]);
    expect(h.names()).toStrictEqual(["scan_builds", "scan_local_delta", "scan_builds"]);
    h.full[1].resolve(scanResult("r2", [alpha]));
    await run;

    const stale = h.coordinator.incrementalScan(gammaChange);
    void h.coordinator.fullScan();
    h.delta[1].reject("late");
    await stale;
    expect(h.state.messages).toHaveLength(1);
    expect(h.names().filter((name) => name === "scan_builds")).toHaveLength(3);
  });
});

describe("file-system events", () => {
  it("handles one event at a time, ignores older generations and handles equal ones", async () => {
    const h = await scanned();
    void h.coordinator.handleFsEvent({ generation: 2, changes: gammaChange, fullRescan: false });
    void h.coordinator.handleFsEvent({ generation: 2, changes: [], fullRescan: true });
    const ignored = h.coordinator.handleFsEvent({ generation: 1, changes: gammaChange, fullRescan: true });
    await settle();
    expect(h.names()).toStrictEqual(["scan_builds", "scan_local_delta"]);
    h.delta[0].resolve({ upserts: [gamma], removed: [], revision: "r2" });
    await settle();
    expect(h.names()).toStrictEqual(["scan_builds", "scan_local_delta", "scan_builds"]);
    h.full[1].resolve(scanResult("r3", [alpha]));
    await ignored;
    expect(h.names()).toHaveLength(3);
  });

  it("sets events aside while paused, ends the pause with one full scan and handles the events that came during it as one", async () => {
    const h = await scanned();
    h.coordinator.pauseEvents();
    await h.coordinator.handleFsEvent({ generation: 3, changes: gammaChange, fullRescan: false });
    await h.coordinator.handleFsEvent({ generation: 3, changes: [], fullRescan: true });
    expect(h.names()).toStrictEqual(["scan_builds"]);
    const resumed = h.coordinator.resumeWithFullScan();
    await settle();
    expect(h.names()).toStrictEqual(["scan_builds", "scan_builds"]);
    // Reported while the scan runs: handled after it, together; an older generation not at all.
    void h.coordinator.handleFsEvent({ generation: 4, changes: gammaChange, fullRescan: false });
    void h.coordinator.handleFsEvent({ generation: 4, changes: [...gammaChange, { rootId: "builds", folder: "alpha" }], fullRescan: false });
    void h.coordinator.handleFsEvent({ generation: 2, changes: [], fullRescan: true });
    await settle();
    expect(h.names()).toHaveLength(2);
    h.full[1].resolve(scanResult("r2", [alpha, beta]));
    await settle();
    expect(h.calls.slice(2)).toStrictEqual([{ name: "scan_local_delta", changes: [...gammaChange, { rootId: "builds", folder: "alpha" }] }]);
    h.delta[0].resolve({ upserts: [gamma], removed: [], revision: "r3" });
    await resumed;
    // No longer paused.
    void h.coordinator.handleFsEvent({ generation: 5, changes: gammaChange, fullRescan: false });
    await settle();
    expect(h.names()).toHaveLength(4);
  });

  it("ends a pause in which nothing came with the full scan alone", async () => {
    const h = await scanned();
    h.coordinator.pauseEvents();
    const resumed = h.coordinator.resumeWithFullScan();
    await settle();
    h.full[1].resolve(scanResult("r2", [alpha]));
    await resumed;
    expect(h.names()).toStrictEqual(["scan_builds", "scan_builds"]);
    expect(h.state.scan?.revision).toBe("r2");
  });

  it("does nothing for queued events after dispose", async () => {
    const h = await scanned();
    void h.coordinator.handleFsEvent({ generation: 1, changes: gammaChange, fullRescan: false });
    const queued = h.coordinator.handleFsEvent({ generation: 1, changes: [], fullRescan: true });
    await settle();
    h.coordinator.dispose();
    h.delta[0].resolve({ upserts: [gamma], removed: [], revision: "r2" });
    await queued;
    expect(h.names()).toStrictEqual(["scan_builds", "scan_local_delta"]);
    expect(h.state.scan?.revision).toBe("r1");
  });
});

describe("revision poll", () => {
  it("does nothing before the first scan and scans only when the revision changed", async () => {
    const h = harness();
    const early = h.coordinator.checkRevision();
    h.revision[0].resolve("r0");
    await early;
    expect(h.names()).toStrictEqual(["workspace_revision"]);

    const first = h.coordinator.fullScan();
    h.full[0].resolve(scanResult("r1", []));
    await first;
    const same = h.coordinator.checkRevision();
    h.revision[1].resolve("r1");
    await same;
    expect(h.names()).toStrictEqual(["workspace_revision", "scan_builds", "workspace_revision"]);

    const changed = h.coordinator.checkRevision();
    h.revision[2].resolve("r2");
    await settle();
    void h.coordinator.checkRevision();
    expect(h.names().slice(3)).toStrictEqual(["workspace_revision", "scan_builds"]);
    h.full[1].resolve(scanResult("r2", []));
    await changed;
  });

  it("shows one error per run of failures", async () => {
    const h = await scanned();
    for (const outcome of ["fail", "fail", "ok", "fail"]) {
      const check = h.coordinator.checkRevision();
      const pending = h.revision[h.revision.length - 1];
      if (outcome === "ok") pending.resolve("r1");
      else pending.reject("Could not compute the workspace revision");
      await check;
    }
    expect(h.state.messages).toStrictEqual([
      ["Could not compute the workspace revision", "error"],
      ["Could not compute the workspace revision", "error"],
    ]);
  });

  it("checks on the timer and on window focus until stopped", () => {
    vi.useFakeTimers();
    try {
      const checkRevision = vi.fn(async () => {});
      const stop = startRevisionPoll({ checkRevision }, window);
      vi.advanceTimersByTime(REVISION_POLL_MS - 1);
      expect(checkRevision).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      window.dispatchEvent(new Event("focus"));
      expect(checkRevision).toHaveBeenCalledTimes(2);
      stop();
      vi.advanceTimersByTime(REVISION_POLL_MS);
      window.dispatchEvent(new Event("focus"));
      expect(checkRevision).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
