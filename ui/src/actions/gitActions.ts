// What a row's Git actions menu offers, and why its button and entries may be unavailable.
import type { ProjectRow } from "../projects/rows";
import { canInitializeGit } from "../projects/tableModel";
import { isPublishable } from "./publishable";
import { localActionReason, SCAN_PENDING_REASON, WORK_RUNNING_REASON } from "../shared/unavailable";

/// Why nothing can be published now; null while it can. Without an account the repository list
/// never loads, so publishing stays busy for good.
export function publishReason(ready: boolean, busy: boolean, localMode: boolean): string | null {
  return !ready ? SCAN_PENDING_REASON : !busy ? null : localMode ? "Connect GitHub to publish projects" : WORK_RUNNING_REASON;
}

export interface GitActionsOffer {
  offersInit: boolean;
  offersPublish: boolean;
  /// Why each kind is unavailable; null while it is available.
  initReason: string | null;
  publishReason: string | null;
  buttonDisabled: boolean;
  tooltip: string;
}

/// null for a row that can neither be initialized nor published.
export function gitActionsOffer(
  row: ProjectRow,
  ready: boolean,
  initBusy: boolean,
  publishBusy: boolean,
  localMode = false,
): GitActionsOffer | null {
  const offersInit = canInitializeGit(row);
  const offersPublish = isPublishable(row);
  if (!offersInit && !offersPublish) return null;
  const init = localActionReason(ready, initBusy);
  const publish = publishReason(ready, publishBusy, localMode);
  const buttonDisabled = (!offersInit || init !== null) && (!offersPublish || publish !== null);
  const tooltip = !ready
    ? SCAN_PENDING_REASON
    : buttonDisabled
      ? "Git project actions are currently unavailable"
      : "Initialize Git or publish this project to GitHub";
  return { offersInit, offersPublish, initReason: init, publishReason: publish, buttonDisabled, tooltip };
}
