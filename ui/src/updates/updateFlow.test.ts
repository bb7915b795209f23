import { describe, expect, it, vi } from "vitest";
import type { AppUpdateCheckResult, AppUpdateProgress } from "../shell/records";
import { downloadAndRestart, restartUpdate, runUpdateCheck, type UpdateFlowContext } from "./updateFlow";
import { initialUpdaterState, updaterReducer, type UpdaterAction, type UpdaterState } from "./updater";
import type { UpdaterClient } from "./updaterClient";
import { deferred } from "../root/testing";

function fakeClient(overrides: Partial<UpdaterClient> = {}): UpdaterClient {
  return {
    appVersion: vi.fn(async () => "0.4.0"),
    checkForUpdate: vi.fn(async (): Promise<AppUpdateCheckResult> => ({ channelStatus: "published", update: null })),
    initialUpdateCheck: vi.fn(async (): Promise<AppUpdateCheckResult> => ({ channelStatus: "published", update: null })),
    installUpdate: vi.fn(async () => null),
    listenUpdateProgress: vi.fn(async () => async () => undefined),
    restartApp: vi.fn(async () => null),
    ...overrides,
  };
}

/// A context whose state really runs through the reducer, recording every action.
function harness(client: UpdaterClient, start: UpdaterState = initialUpdaterState, busy = { current: false }) {
  let state = start;
  const actions: UpdaterAction[] = [];
  const context: UpdateFlowContext = {
    client,
    dispatch: (action) => {
      actions.push(action);
      state = updaterReducer(state, action);
    },
    state: () => state,
    mutationBusy: () => busy.current,
    checkSequence: { current: 0 },
    now: () => 42,
  };
  return { context, actions, state: () => state, types: () => actions.map((action) => action.type) };
}

const offered: UpdaterState = { ...initialUpdaterState, phase: "available", latestVersion: "0.5.0", updateAvailable: true };

describe("runUpdateCheck", () => {
  it.each<[string, AppUpdateCheckResult, Partial<UpdaterState>]>([
    ["not published", { channelStatus: "notPublished", update: null }, { phase: "not-published", currentVersion: "0.4.0", latestVersion: null }],
    ["permission required", { channelStatus: "permissionRequired", update: null }, { phase: "permission-required" }],
    ["up to date", { channelStatus: "published", update: null }, { phase: "up-to-date", latestVersion: "0.4.0", checkedAt: 42 }],
    [
      "an offer with blank notes",
      { channelStatus: "published", update: { currentVersion: "0.4.0", version: "0.5.0", body: "  \n ", date: null } },
      { phase: "available", latestVersion: "0.5.0", releaseNotes: null, releaseDate: null, updateAvailable: true },
    ],
    [
      "an offer with notes, trimmed",
      { channelStatus: "published", update: { currentVersion: "0.4.0", version: "0.5.0", body: "\n Fixes \n", date: "2026-06-01 9:05:07.0 +00:00:00" } },
      { releaseNotes: "Fixes", releaseDate: "2026-06-01 9:05:07.0 +00:00:00" },
    ],
  ])("%s", async (_name, answer, expected) => {
    const run = harness(fakeClient({ checkForUpdate: async () => answer }));
    await runUpdateCheck(run.context, false);
    expect(run.state()).toMatchObject(expected);
    expect(run.types().slice(0, 2)).toEqual(["check-started", "version-loaded"]);
  });

  it("uses the cached start-up check only when asked to", async () => {
    const client = fakeClient();
    const run = harness(client);
    await runUpdateCheck(run.context, true);
    await runUpdateCheck(run.context, false);
    expect(client.initialUpdateCheck).toHaveBeenCalledTimes(1);
    expect(client.checkForUpdate).toHaveBeenCalledTimes(1);
  });

  it("drops the answer and the failure of a check that a newer one overtook", async () => {
    const first = deferred<AppUpdateCheckResult>();
    const second = deferred<AppUpdateCheckResult>();
    const answers = [first.promise, second.promise];
    const run = harness(fakeClient({ checkForUpdate: () => answers.shift()! }));
    const older = runUpdateCheck(run.context, false);
    await Promise.resolve();
    const newer = runUpdateCheck(run.context, false);
    second.resolve({ channelStatus: "notPublished", update: null });
    await newer;
    first.reject("Could not check for Quillbox updates: timeout");
    await older;
    expect(run.state().phase).toBe("not-published");
    expect(run.types()).not.toContain("error");
  });

  it("shows the failure of the newest check", async () => {
    const run = harness(fakeClient({ appVersion: async () => Promise.reject(new Error("no version")) }));
    await runUpdateCheck(run.context, false);
    expect(run.state()).toMatchObject({ phase: "error", error: "no version" });
  });
});

describe("downloadAndRestart", () => {
  it("listens before installing the reviewed version, detaches, then restarts", async () => {
    const order: string[] = [];
    let emit: (payload: AppUpdateProgress) => void = () => undefined;
    const client = fakeClient({
      listenUpdateProgress: async (handler) => {
        order.push("listen");
        emit = handler;
        return async () => void order.push("detach");
      },
      installUpdate: async (version) => {
        order.push(`install ${version}`);
        emit({ downloaded: 5, total: 10, finished: false });
        emit({ downloaded: 10, total: 10, finished: true });
        return null;
      },
      restartApp: async () => void order.push("restart"),
    });
    const run = harness(client, offered);
    await downloadAndRestart(run.context);
    expect(order).toEqual(["listen", "install 0.5.0", "detach", "restart"]);
    expect(run.types()).toEqual(["download-started", "download-progress", "download-progress", "installed", "restart-started"]);
  });

  it("reports a failed install, still detaches and keeps the offer for a retry", async () => {
    const detach = vi.fn(async () => undefined);
    const client = fakeClient({
      listenUpdateProgress: async () => detach,
      installUpdate: async () => Promise.reject("The available update changed from 0.5.0 to 0.5.1; review it before installing"),
    });
    const run = harness(client, offered);
    await downloadAndRestart(run.context);
    expect(detach).toHaveBeenCalledTimes(1);
    expect(client.restartApp).not.toHaveBeenCalled();
    expect(run.state()).toMatchObject({ phase: "error", updateAvailable: true, error: expect.stringContaining("changed from") });
  });

  it.each<[string, UpdaterState, boolean, string]>([
    ["no offer", { ...initialUpdaterState, phase: "up-to-date", latestVersion: "0.4.0" }, false, "The update is no longer available. Check for updates again."],
    ["other work running", offered, true, "Finish the active app operation before installing an update."],
  ])("refuses with %s", async (_name, start, busy, message) => {
    const client = fakeClient();
    const run = harness(client, start, { current: busy });
    await downloadAndRestart(run.context);
    expect(run.state()).toMatchObject({ phase: "error", error: message });
    expect(client.listenUpdateProgress).not.toHaveBeenCalled();
    expect(client.installUpdate).not.toHaveBeenCalled();
  });

  it("reads the busy flag after the install and pauses the restart", async () => {
    const busy = { current: false };
    const client = fakeClient({
      installUpdate: async () => {
        busy.current = true;
        return null;
      },
    });
    const run = harness(client, offered, busy);
    await downloadAndRestart(run.context);
    expect(run.state().phase).toBe("ready-to-restart");
    expect(client.restartApp).not.toHaveBeenCalled();
    busy.current = false;
    await restartUpdate(run.context);
    expect(client.restartApp).toHaveBeenCalledTimes(1);
  });
});

describe("restartUpdate", () => {
  it("keeps the installed update offered again after a failed restart", async () => {
    const run = harness(fakeClient({ restartApp: async () => Promise.reject("restart refused") }), {
      ...initialUpdaterState,
      phase: "ready-to-restart",
      installed: true,
    });
    await restartUpdate(run.context);
    expect(run.state()).toMatchObject({ phase: "error", error: "restart refused", installed: true });
  });
});
