// Values the root derives from its state for the views and the update procedures.
import { RESTARTING_REASON, UPDATE_INSTALLING_REASON } from "../shared/unavailable";

/// While an update is being installed navigation stays where it is: why, by the update's phase.
const LOCKING_PHASES: ReadonlyMap<string, string> = new Map([
  ["downloading", UPDATE_INSTALLING_REASON],
  ["installing", UPDATE_INSTALLING_REASON],
  ["ready-to-restart", "Restart Quillbox to finish the update"],
  ["restarting", RESTARTING_REASON],
]);

/// Why navigation and settings are locked in `updatePhase`; null while they are not.
export function navigationLockReason(updatePhase: string): string | null {
  return LOCKING_PHASES.get(updatePhase) ?? null;
}

/// Work that an update's download or restart must not interrupt. Scans, GitHub refreshes and
/// detections do not count.
export interface MutationState {
  applyingChanges: boolean;
  metadataSaving: boolean;
  catalogSaving: boolean;
  agentToolsSaving: boolean;
  agentLaunching: boolean;
  todoOpening: boolean;
  vscodeOpening: boolean;
  unsavedToolSettings: boolean;
  checkingOut: boolean;
  publishRequestOpen: boolean;
  initProjectsOpen: boolean;
  workspaceDialogOpen: boolean;
  tokenDialogOpen: boolean;
}

export function isAppMutationBusy(state: MutationState): boolean {
  return Object.values(state).some(Boolean);
}
