// What a row's Git actions menu offers, and why its button may be unavailable.
import type { ProjectRow } from "../projects/rows";
import { canInitializeGit } from "../projects/tableModel";
import { isPublishable } from "./publishable";

export interface GitActionsOffer {
  offersInit: boolean;
  offersPublish: boolean;
  initDisabled: boolean;
  publishDisabled: boolean;
  buttonDisabled: boolean;
  tooltip: string;
}

/// null for a row that can neither be initialized nor published.
export function gitActionsOffer(
  row: ProjectRow,
  ready: boolean,
  initBusy: boolean,
  publishBusy: boolean,
): GitActionsOffer | null {
  const offersInit = canInitializeGit(row);
  const offersPublish = isPublishable(row);
  if (!offersInit && !offersPublish) return null;
  const initDisabled = !ready || initBusy;
  const publishDisabled = !ready || publishBusy;
  const buttonDisabled = (!offersInit || initDisabled) && (!offersPublish || publishDisabled);
  const tooltip = !ready
    ? "Wait for the workspace scan to finish"
    : buttonDisabled
      ? "Git project actions are currently unavailable"
      : "Initialize Git or publish this project to GitHub";
  return { offersInit, offersPublish, initDisabled, publishDisabled, buttonDisabled, tooltip };
}
