// Values the root derives from its state for the views and the update procedures.

/// The phases in which an update is being installed: navigation stays where it is.
const LOCKING_PHASES = new Set(["downloading", "installing", "ready-to-restart", "restarting"]);

export function isNavigationLocked(updatePhase: string): boolean {
  return LOCKING_PHASES.has(updatePhase);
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
