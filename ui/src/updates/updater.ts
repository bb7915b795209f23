// The page's side of the self-update: one state machine held by the root for the page's lifetime.
// Every change of the state goes through `updaterReducer`; the procedures below decide the order.
import type { AppUpdateProgress } from "../shell/records";
import { formatBytes } from "../shared/format";
import { RESTARTING_REASON, UPDATE_INSTALLING_REASON } from "../shared/unavailable";

export type UpdaterPhase =
  | "idle"
  | "checking"
  | "up-to-date"
  | "not-published"
  | "permission-required"
  | "available"
  | "downloading"
  | "installing"
  | "ready-to-restart"
  | "restarting"
  | "error";

export interface DownloadProgressView {
  downloadedBytes: number;
  /// null when the download's size is not reported.
  totalBytes: number | null;
  /// 0 to 100; null without a total.
  percentage: number | null;
  finished: boolean;
}

export interface UpdaterState {
  phase: UpdaterPhase;
  currentVersion: string | null;
  /// Equal to `currentVersion` when up to date.
  latestVersion: string | null;
  /// Trimmed; null when empty.
  releaseNotes: string | null;
  /// Exactly as the backend sends it.
  releaseDate: string | null;
  updateAvailable: boolean;
  /// Installed and waiting for the restart.
  installed: boolean;
  progress: DownloadProgressView | null;
  /// Milliseconds since the Unix epoch of the last completed check.
  checkedAt: number | null;
  error: string | null;
}

export type UpdaterAction =
  | { type: "version-loaded"; version: string }
  | { type: "check-started" }
  | { type: "up-to-date"; currentVersion: string; checkedAt: number }
  | { type: "channel-not-published"; currentVersion: string; checkedAt: number }
  | { type: "channel-permission-required"; currentVersion: string; checkedAt: number }
  | {
      type: "update-found";
      currentVersion: string;
      latestVersion: string;
      releaseNotes: string | null;
      releaseDate: string | null;
      checkedAt: number;
    }
  | { type: "download-started" }
  | { type: "download-progress"; progress: AppUpdateProgress }
  | { type: "installed" }
  | { type: "restart-started" }
  | { type: "error"; message: string };

export const initialUpdaterState: UpdaterState = Object.freeze({
  phase: "idle",
  currentVersion: null,
  latestVersion: null,
  releaseNotes: null,
  releaseDate: null,
  updateAvailable: false,
  installed: false,
  progress: null,
  checkedAt: null,
  error: null,
});

/// A check that found no offer: the channel's answer replaces everything the last check said.
function noOffer(
  state: UpdaterState,
  phase: UpdaterPhase,
  currentVersion: string,
  latestVersion: string | null,
  checkedAt: number,
): UpdaterState {
  return {
    ...state,
    phase,
    currentVersion,
    latestVersion,
    releaseNotes: null,
    releaseDate: null,
    progress: null,
    error: null,
    updateAvailable: false,
    installed: false,
    checkedAt,
  };
}

export function updaterReducer(state: UpdaterState, action: UpdaterAction): UpdaterState {
  switch (action.type) {
    case "version-loaded":
      return { ...state, currentVersion: action.version };
    case "check-started":
      return { ...state, phase: "checking", progress: null, error: null };
    case "up-to-date":
      return noOffer(state, "up-to-date", action.currentVersion, action.currentVersion, action.checkedAt);
    case "channel-not-published":
      return noOffer(state, "not-published", action.currentVersion, null, action.checkedAt);
    case "channel-permission-required":
      return noOffer(state, "permission-required", action.currentVersion, null, action.checkedAt);
    case "update-found":
      return {
        ...state,
        phase: "available",
        currentVersion: action.currentVersion,
        latestVersion: action.latestVersion,
        releaseNotes: action.releaseNotes,
        releaseDate: action.releaseDate,
        checkedAt: action.checkedAt,
        updateAvailable: true,
        installed: false,
        progress: null,
        error: null,
      };
    case "download-started":
      return { ...state, phase: "downloading", progress: null, error: null };
    case "download-progress": {
      const progress = toDownloadProgressView(action.progress);
      return { ...state, phase: progress.finished ? "installing" : "downloading", progress };
    }
    case "installed":
      return {
        ...state,
        phase: "ready-to-restart",
        updateAvailable: false,
        installed: true,
        progress: state.progress ? { ...state.progress, percentage: 100, finished: true } : null,
        error: null,
      };
    case "restart-started":
      return { ...state, phase: "restarting", error: null };
    case "error":
      return { ...state, phase: "error", error: action.message };
  }
}

/// Why no update button acts while the updater is busy, by phase.
const BUSY_REASONS: ReadonlyMap<UpdaterPhase, string> = new Map([
  ["checking", "Wait for the update check to finish"],
  ["downloading", UPDATE_INSTALLING_REASON],
  ["installing", UPDATE_INSTALLING_REASON],
  ["restarting", RESTARTING_REASON],
]);

export function isUpdaterBusy(state: UpdaterState): boolean {
  return BUSY_REASONS.has(state.phase);
}

export interface UpdateReasons {
  check: string | null;
  install: string | null;
  restart: string | null;
}

/// Why each of the section's buttons cannot act now; null for one that can. The install and
/// restart reasons answer where `canInstallUpdate` and `canRestartUpdate` say no to a shown button.
export function updateReasons(state: UpdaterState, mutationBusy: boolean, unsavedToolChanges: boolean): UpdateReasons {
  const busy = BUSY_REASONS.get(state.phase) ?? null;
  return {
    check: busy ?? (state.installed ? "Restart Quillbox to use the installed update" : null),
    install:
      busy ??
      (mutationBusy
        ? "Finish the active app operation before installing an update"
        : unsavedToolChanges
          ? "Save the tool settings before installing an update"
          : null),
    restart: busy ?? (mutationBusy ? "Restart is blocked while an app operation is active" : null),
  };
}

export function canInstallUpdate(state: UpdaterState, blocked: boolean): boolean {
  return state.updateAvailable && !state.installed && !blocked && !isUpdaterBusy(state);
}

export function canRestartUpdate(state: UpdaterState, blocked: boolean): boolean {
  return state.installed && !blocked && !isUpdaterBusy(state);
}

export function toDownloadProgressView(payload: AppUpdateProgress): DownloadProgressView {
  const totalBytes = typeof payload.total === "number" && payload.total > 0 ? payload.total : null;
  const atLeastZero = Math.max(0, payload.downloaded);
  const downloadedBytes = totalBytes === null ? atLeastZero : Math.min(atLeastZero, totalBytes);
  const percentage = payload.finished
    ? 100
    : totalBytes === null
      ? null
      : Math.min(100, Math.round((downloadedBytes / totalBytes) * 100));
  return { downloadedBytes, totalBytes, percentage, finished: payload.finished };
}

/// The line under the download bar.
export function downloadProgressText(progress: DownloadProgressView | null): string {
  if (!progress) return "Preparing download…";
  const amount =
    progress.totalBytes === null
      ? `${formatBytes(progress.downloadedBytes)} downloaded`
      : `${formatBytes(progress.downloadedBytes)} of ${formatBytes(progress.totalBytes)}`;
  return progress.percentage === null ? amount : `${amount} · ${progress.percentage}%`;
}
