// Why a control cannot act now, as its tooltip says: the texts several controls share.

export const SCAN_PENDING_REASON = "Wait for the workspace scan to finish";
export const WORK_RUNNING_REASON = "Wait for the running operation to finish";
export const NO_LOCAL_FOLDER = "No local folder is available";
export const NO_TODO_EDITOR = "No supported TODO editor is available";
export const REFRESH_RUNNING_REASON = "Wait for the current refresh to finish";
export const UPDATE_INSTALLING_REASON = "Wait for the update to finish installing";
export const RESTARTING_REASON = "Quillbox is restarting";
/// A dialog's own save runs.
export const SAVING_REASON = "Wait for the save to finish";

/// Why work on local folders cannot start: no scan has finished, or a batch or scan runs. null
/// while it can.
export function localActionReason(ready: boolean, busy: boolean): string | null {
  return !ready ? SCAN_PENDING_REASON : busy ? WORK_RUNNING_REASON : null;
}
