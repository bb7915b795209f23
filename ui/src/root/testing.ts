// Helpers for the root's tests: promises the test settles, and small scan records.
import { scanEntry } from "../projects/fixtures";
import type { AgentToolSettingsResponse, ScanEntry, ScanResult } from "../shell/records";
import type { RootContext } from "./context";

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

/// A plain folder's scan entry in root `rootId`.
export function entry(rootId: string, folder: string, extra: Partial<ScanEntry> = {}): ScanEntry {
  return scanEntry(folder, { rootId, rootLabel: rootId, isGit: false, ...extra });
}

export function scanResult(revision: string, entries: ScanEntry[], rootIds = ["builds"]): ScanResult {
  return {
    roots: rootIds.map((id) => ({ id, label: id, path: `/${id}` })),
    revision,
    entries,
    rootErrors: [],
  };
}

/// A command client whose wrappers record each call and answer from `answers` (a value, or a
/// function of the arguments that may return a promise); a wrapper without an answer stays pending.
export function fakeClient(answers: Record<string, unknown> = {}) {
  const calls: { name: string; args: unknown[] }[] = [];
  const client = new Proxy({} as Record<string, (...args: unknown[]) => Promise<unknown>>, {
    get(_target, name: string) {
      return (...args: unknown[]) => {
        calls.push({ name, args });
        if (!(name in answers)) return new Promise(() => {});
        const answer = answers[name];
        return Promise.resolve(typeof answer === "function" ? answer(...args) : answer);
      };
    },
  });
  return { client, calls, names: () => calls.map((call) => call.name) };
}

/// A root context over a fake client: state lives in `state`, messages in `messages`.
export function fakeContext(answers: Record<string, unknown> = {}, initial: Partial<Record<string, unknown>> = {}) {
  const fake = fakeClient(answers);
  const state: Record<string, unknown> = { login: "octo", repos: null, hasToken: true, scan: null, ...initial };
  const messages: [string, string | undefined][] = [];
  const fullScans: number[] = [];
  const set = new Proxy({} as Record<string, (value: unknown) => void>, {
    get:
      (_target, key: string) =>
      (value: unknown) => {
        state[key] = typeof value === "function" ? (value as (previous: unknown) => unknown)(state[key]) : value;
      },
  });
  const ctx = {
    client: fake.client,
    storage: localStorage,
    notify: (message: string, severity?: string) => messages.push([message, severity]),
    latest: () => state,
    mounted: () => true,
    set,
    marks: { vscodeOpen: false, todoOpen: false, agentLaunch: false, checkout: false, editorProbe: 0, catalogReload: 0, catalogShown: 0 },
    scans: {
      fullScan: async () => void fullScans.push(1),
      removeEntries: (keep: (entry: ScanEntry) => boolean) => {
        const scan = state.scan as ScanResult | null;
        if (scan) state.scan = { ...scan, entries: scan.entries.filter(keep) };
      },
    },
  };
  return { ctx: ctx as unknown as RootContext, state, messages, fullScans, ...fake };
}

/// A complete developer-tool settings answer with nothing installed.
export const noAgentTools: AgentToolSettingsResponse = {
  settings: { schemaVersion: 1, terminalId: "", todoEditorId: "system", copilotArgs: "", claudeArgs: "" },
  terminals: [],
  agents: [],
  todoEditors: [],
  platform: "Linux",
  warning: null,
};
