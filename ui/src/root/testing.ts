// Helpers for the root's tests: promises the test settles, and small scan records.
import type { ScanEntry, ScanResult } from "../shell/records";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/// Lets every settled promise run its continuations.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

export function entry(rootId: string, folder: string, extra: Partial<ScanEntry> = {}): ScanEntry {
  return {
    rootId,
    rootLabel: rootId,
    folder,
    isGit: false,
    remote: null,
    gitHealth: null,
    hasReadme: false,
    language: null,
    languageColor: null,
    sourceSizeBytes: 0,
    sizeIncomplete: false,
    resourceSuggestions: [],
    discoveredAt: null,
    discoverySource: null,
    ...extra,
  };
}

export function scanResult(revision: string, entries: ScanEntry[], rootIds = ["builds"]): ScanResult {
  return {
    roots: rootIds.map((id) => ({ id, label: id, path: `/${id}` })),
    revision,
    entries,
    rootErrors: [],
  };
}
