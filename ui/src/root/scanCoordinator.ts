// Full and incremental scans, the revision poll and file-system events.
//
// Full and incremental scans share one sequence: only the newest scan's answer, failure and
// clean-up count, so a stale answer (including the backend's refusal of a superseded scan) is
// dropped silently. An incremental scan that overtakes a running full scan leaves "scanning" on
// and runs one more full scan after it merged, since the overtaken scan's answer was dropped.
// File-system events are handled one at a time on one chain; the poll runs one check at a time.
//
// The backend numbers scans as its threads begin them, not as they were sent: two scans in flight
// together can begin in the other order, and then it refuses the page's newest as superseded while
// the older one, whose answer is dropped here, succeeds. Such a refusal is no failure of the
// workspace: the page scans again in full, so that its newest scan is the backend's newest too.
import { errorText } from "../shell/commandClient";
import type { LocalFsChanged, LocalProjectRequest, ScanDelta, ScanResult } from "../shell/records";
import { mergeScanDelta } from "./scanMerge";

export type Severity = "success" | "info" | "warning" | "error";

export interface ScanCommands {
  scanBuilds(): Promise<ScanResult>;
  scanLocalDelta(request: { changes: LocalProjectRequest[] }): Promise<ScanDelta>;
  workspaceRevision(): Promise<string>;
}

export interface ScanSink {
  setScan(update: (previous: ScanResult | null) => ScanResult | null): void;
  setScanning(on: boolean): void;
  setScanReady(on: boolean): void;
  notify(message: string, severity: Severity): void;
}

export const REVISION_POLL_MS = 300_000;

const SUPERSEDED = "The local scan was superseded by a newer request";

export interface ScanCoordinator {
  fullScan(): Promise<void>;
  incrementalScan(changes: LocalProjectRequest[]): Promise<void>;
  checkRevision(): Promise<void>;
  /// Queues an event on the chain; returns the chain's end (for tests).
  handleFsEvent(event: LocalFsChanged): Promise<void>;
  /// Sets file-system events aside while a run changes one folder after another: each would scan
  /// and redraw the whole table between two steps of the run.
  pauseEvents(): void;
  /// Ends the pause with one full scan, which covers every event set aside until it starts; the
  /// events that come while it runs are handled after it, as one.
  resumeWithFullScan(): Promise<void>;
  /// Drops the entries of the given projects from the current scan at once.
  removeEntries(keep: (entry: ScanResult["entries"][number]) => boolean): void;
  /// After this, answers and queued events change nothing.
  dispose(): void;
}

export function createScanCoordinator(commands: ScanCommands, sink: ScanSink): ScanCoordinator {
  let sequence = 0;
  let fullInFlight = false;
  let lastRevision: string | null = null;
  let lastGeneration = 0;
  let chain: Promise<void> = Promise.resolve();
  let polling = false;
  let revisionFailureShown = false;
  let disposed = false;
  let paused = false;
  // What the events set aside during a pause asked for.
  let held: { full: boolean; changes: Map<string, LocalProjectRequest> } | null = null;

  const newest = (number: number) => !disposed && number === sequence;

  async function fullScan(): Promise<void> {
    if (disposed) return;
    const number = ++sequence;
    fullInFlight = true;
    sink.setScanning(true);
    sink.setScanReady(false);
    try {
      const result = await commands.scanBuilds();
      if (newest(number)) {
        lastRevision = result.revision;
        sink.setScan(() => result);
        sink.setScanReady(true);
      }
    } catch (error) {
      if (newest(number)) {
        if (errorText(error) === SUPERSEDED) return fullScan();
        sink.notify(errorText(error), "error");
      }
    }
    if (newest(number)) {
      fullInFlight = false;
      sink.setScanning(false);
    }
  }

  async function incrementalScan(changes: LocalProjectRequest[]): Promise<void> {
    if (disposed) return;
    if (lastRevision === null || changes.length === 0) return fullScan();
    const overtookFullScan = fullInFlight;
    const number = ++sequence;
    let delta: ScanDelta;
    try {
      delta = await commands.scanLocalDelta({ changes });
    } catch (error) {
      if (!newest(number)) return;
      if (errorText(error) !== SUPERSEDED) sink.notify(`Incremental scan failed; refreshing all projects. ${errorText(error)}`, "warning");
      return fullScan();
    }
    if (!newest(number)) return;
    lastRevision = delta.revision;
    sink.setScan((previous) => (previous ? mergeScanDelta(previous, delta) : previous));
    sink.setScanReady(true);
    if (overtookFullScan) await fullScan();
  }

  async function checkRevision(): Promise<void> {
    if (disposed || polling) return;
    polling = true;
    try {
      let revision: string;
      try {
        revision = await commands.workspaceRevision();
      } catch (error) {
        if (!disposed && !revisionFailureShown) {
          revisionFailureShown = true;
          sink.notify(errorText(error), "error");
        }
        return;
      }
      revisionFailureShown = false;
      if (lastRevision !== null && revision !== lastRevision) await fullScan();
    } finally {
      polling = false;
    }
  }

  function handleFsEvent(event: LocalFsChanged): Promise<void> {
    if (disposed || event.generation < lastGeneration) return chain;
    lastGeneration = event.generation;
    if (paused) {
      held ??= { full: false, changes: new Map() };
      if (event.fullRescan) held.full = true;
      for (const change of event.changes ?? []) held.changes.set(JSON.stringify([change.rootId, change.folder]), change);
      return chain;
    }
    chain = chain.then(() => {
      if (disposed) return;
      return event.fullRescan ? fullScan() : incrementalScan(event.changes ?? []);
    });
    return chain;
  }

  return {
    fullScan,
    incrementalScan,
    checkRevision,
    handleFsEvent,
    pauseEvents() {
      paused = true;
    },
    resumeWithFullScan() {
      held = null;
      chain = chain.then(async () => {
        if (disposed) return;
        await fullScan();
        paused = false;
        const after = held;
        held = null;
        if (after && !disposed) await (after.full ? fullScan() : incrementalScan([...after.changes.values()]));
      });
      return chain;
    },
    removeEntries(keep) {
      sink.setScan((previous) => (previous ? { ...previous, entries: previous.entries.filter(keep) } : previous));
    },
    dispose() {
      disposed = true;
    },
  };
}

/// Checks the revision every 5 minutes and whenever the window gains focus; returns the stop.
export function startRevisionPoll(coordinator: Pick<ScanCoordinator, "checkRevision">, target: Window): () => void {
  const check = () => void coordinator.checkRevision();
  const timer = target.setInterval(check, REVISION_POLL_MS);
  target.addEventListener("focus", check);
  return () => {
    target.clearInterval(timer);
    target.removeEventListener("focus", check);
  };
}
