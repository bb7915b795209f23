// A scripted command client for the dialogs' tests: each command answers from a queue of
// outcomes, or waits until the test settles it.
import { vi } from "vitest";
import type { GitInitResult, PublishResult, PublishScanResult } from "../shell/records";
import type { ActionsClient } from "./dialogParts";

export { deferred, type Deferred } from "../root/testing";

/// An outcome: a value to answer, an Error whose message is the rejection, or a pending promise.
type Outcome<T> = T | Error | Promise<T>;

function scripted<A, T>(outcomes: Outcome<T>[]) {
  return vi.fn(async (_request: A): Promise<T> => {
    if (outcomes.length === 0) throw new Error("no scripted answer left");
    const next = outcomes.shift()!;
    if (next instanceof Error) throw next.message;
    return next;
  });
}

export function fakeClient(script: {
  scans?: Outcome<PublishScanResult>[];
  publishes?: Outcome<PublishResult>[];
  inits?: Outcome<GitInitResult>[];
  opens?: Outcome<null>[];
}) {
  return {
    scanPublish: scripted(script.scans ?? []),
    publishRepo: scripted(script.publishes ?? []),
    initializeGitRepo: scripted(script.inits ?? []),
    openExternalUrl: scripted(script.opens ?? []),
  } satisfies ActionsClient;
}
