import { describe, expect, it } from "vitest";
import {
  canInstallUpdate,
  canRestartUpdate,
  downloadProgressText,
  initialUpdaterState,
  isUpdaterBusy,
  toDownloadProgressView,
  updateReasons,
  updaterReducer,
  type UpdateReasons,
  type UpdaterAction,
  type UpdaterPhase,
  type UpdaterState,
} from "./updater";

const offered: UpdaterState = {
  ...initialUpdaterState,
  phase: "available",
  currentVersion: "0.4.0",
  latestVersion: "0.5.0",
  releaseNotes: "Faster scans",
  releaseDate: "2026-06-01 9:05:07.0 +00:00:00",
  updateAvailable: true,
  checkedAt: 1000,
};
const downloading: UpdaterState = {
  ...offered,
  phase: "downloading",
  progress: { downloadedBytes: 10, totalBytes: 100, percentage: 10, finished: false },
};
const failed: UpdaterState = { ...downloading, phase: "error", error: "boom" };

describe("updaterReducer", () => {
  it.each<[string, UpdaterState, UpdaterAction, Partial<UpdaterState>]>([
    ["version-loaded keeps the phase", offered, { type: "version-loaded", version: "0.4.1" }, { phase: "available", currentVersion: "0.4.1" }],
    ["check-started clears the error and progress", failed, { type: "check-started" }, { phase: "checking", error: null, progress: null, updateAvailable: true }],
    [
      "up-to-date forgets the offer",
      offered,
      { type: "up-to-date", currentVersion: "0.5.0", checkedAt: 2000 },
      { phase: "up-to-date", currentVersion: "0.5.0", latestVersion: "0.5.0", releaseNotes: null, releaseDate: null, updateAvailable: false, checkedAt: 2000 },
    ],
    [
      "channel-not-published has no latest version",
      offered,
      { type: "channel-not-published", currentVersion: "0.4.0", checkedAt: 3000 },
      { phase: "not-published", latestVersion: null, releaseNotes: null, releaseDate: null, updateAvailable: false, installed: false, checkedAt: 3000 },
    ],
    [
      "channel-permission-required likewise",
      { ...failed, installed: true },
      { type: "channel-permission-required", currentVersion: "0.4.0", checkedAt: 4000 },
      { phase: "permission-required", currentVersion: "0.4.0", latestVersion: null, releaseNotes: null, releaseDate: null, updateAvailable: false, installed: false, error: null, progress: null, checkedAt: 4000 },
    ],
    [
      "update-found offers the version",
      { ...initialUpdaterState, phase: "checking", installed: true, error: "old" },
      { type: "update-found", currentVersion: "0.4.0", latestVersion: "0.5.0", releaseNotes: null, releaseDate: null, checkedAt: 5 },
      { phase: "available", currentVersion: "0.4.0", latestVersion: "0.5.0", updateAvailable: true, installed: false, error: null, checkedAt: 5 },
    ],
    ["download-started", { ...offered, error: "x" }, { type: "download-started" }, { phase: "downloading", progress: null, error: null }],
    [
      "progress that is not finished keeps downloading",
      downloading,
      { type: "download-progress", progress: { downloaded: 50, total: 100, finished: false } },
      { phase: "downloading", progress: { downloadedBytes: 50, totalBytes: 100, percentage: 50, finished: false } },
    ],
    [
      "the finished event switches to installing before the command answers",
      downloading,
      { type: "download-progress", progress: { downloaded: 100, total: 100, finished: true } },
      { phase: "installing", progress: { downloadedBytes: 100, totalBytes: 100, percentage: 100, finished: true } },
    ],
    [
      "installed completes the progress",
      downloading,
      { type: "installed" },
      { phase: "ready-to-restart", updateAvailable: false, installed: true, progress: { downloadedBytes: 10, totalBytes: 100, percentage: 100, finished: true } },
    ],
    ["installed without progress keeps none", offered, { type: "installed" }, { phase: "ready-to-restart", progress: null, installed: true, updateAvailable: false }],
    ["restart-started", { ...offered, installed: true, error: "x" }, { type: "restart-started" }, { phase: "restarting", error: null, installed: true }],
    [
      "error keeps the offer so the download can be retried",
      downloading,
      { type: "error", message: "Could not install" },
      { phase: "error", error: "Could not install", updateAvailable: true, latestVersion: "0.5.0", progress: downloading.progress },
    ],
  ])("%s", (_name, before, action, expected) => {
    const frozen = Object.freeze({ ...before });
    const after = updaterReducer(frozen, action);
    expect(after).toEqual({ ...before, ...expected });
    expect(after).not.toBe(frozen);
  });
});

describe("derived flags", () => {
  const phases: UpdaterPhase[] = [
    "idle", "checking", "up-to-date", "not-published", "permission-required", "available",
    "downloading", "installing", "ready-to-restart", "restarting", "error",
  ];
  it("counts only checking, downloading, installing and restarting as busy", () => {
    expect(phases.filter((phase) => isUpdaterBusy({ ...initialUpdaterState, phase }))).toEqual([
      "checking", "downloading", "installing", "restarting",
    ]);
  });

  it.each<[string, UpdaterState, boolean, boolean, boolean]>([
    ["an offer", offered, false, true, false],
    ["an offer while other work blocks", offered, true, false, false],
    ["an offer after a failed download", failed, false, true, false],
    ["an offer while downloading", downloading, false, false, false],
    ["installed", { ...offered, phase: "ready-to-restart", updateAvailable: false, installed: true }, false, false, true],
    ["installed while blocked", { ...offered, phase: "ready-to-restart", updateAvailable: false, installed: true }, true, false, false],
    ["installed, restart failed", { ...offered, phase: "error", updateAvailable: false, installed: true }, false, false, true],
    ["installed and restarting", { ...offered, phase: "restarting", updateAvailable: false, installed: true }, false, false, false],
  ])("%s", (_name, state, blocked, install, restart) => {
    expect(canInstallUpdate(state, blocked)).toBe(install);
    expect(canRestartUpdate(state, blocked)).toBe(restart);
  });

  it.each<[string, UpdaterState, boolean, Partial<UpdateReasons>]>([
    ["idle", initialUpdaterState, false, { check: null, install: null, restart: null }],
    ["checking", { ...offered, phase: "checking" }, false, { check: "Wait for the update check to finish", install: "Wait for the update check to finish" }],
    ["downloading", downloading, false, { check: "Wait for the update to finish installing", install: "Wait for the update to finish installing" }],
    ["an offer while other work blocks", offered, true, { check: null, install: "Finish the active app operation before installing an update" }],
    ["installed while blocked", { ...offered, phase: "ready-to-restart", installed: true }, true, { check: "Restart Quillbox to use the installed update", restart: "Restart is blocked while an app operation is active" }],
    ["restarting", { ...offered, phase: "restarting", installed: true }, false, { check: "Quillbox is restarting", restart: "Quillbox is restarting" }],
  ])("reasons %s", (_name, state, mutationBusy, reasons) => {
    expect(updateReasons(state, mutationBusy, false)).toMatchObject(reasons);
  });
});

describe("download progress", () => {
  it.each([
    ["no total", { downloaded: 1500, total: null, finished: false }, { downloadedBytes: 1500, totalBytes: null, percentage: null }, "1.5 KB downloaded"],
    ["a total of 0 counts as unknown", { downloaded: 10, total: 0, finished: false }, { totalBytes: null, percentage: null }, "10 B downloaded"],
    ["more than the total", { downloaded: 3000, total: 2048, finished: false }, { downloadedBytes: 2048, percentage: 100 }, "2 KB of 2 KB · 100%"],
    ["a negative count", { downloaded: -5, total: 2048, finished: false }, { downloadedBytes: 0, percentage: 0 }, "0 B of 2 KB · 0%"],
    ["rounded to whole percents", { downloaded: 2, total: 3, finished: false }, { percentage: 67 }, "2 B of 3 B · 67%"],
    ["finished without a total", { downloaded: 10, total: null, finished: true }, { percentage: 100, finished: true }, "10 B downloaded · 100%"],
  ])("%s", (_name, payload, view, text) => {
    const progress = toDownloadProgressView(payload);
    expect(progress).toMatchObject(view);
    expect(downloadProgressText(progress)).toBe(text);
  });

  it("prepares before the first payload", () => {
    expect(downloadProgressText(null)).toBe("Preparing download…");
  });
});
