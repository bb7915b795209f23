// What the bulk bar offers for a selection, and which of its buttons are enabled and why not.
import type { ProjectRow } from "./rows";
import { canInitializeGit } from "./tableModel";
import { isPublishable } from "../actions/publishable";
import { publishReason } from "../actions/gitActions";
import { localActionReason, WORK_RUNNING_REASON } from "../shared/unavailable";
import { metadataLockReason } from "./cells";
import type { TrashTarget } from "../root/batchActions";

export function trashTarget(row: ProjectRow): TrashTarget | null {
  if (!row.local) return null;
  return { projectId: row.id, rootId: row.local.rootId, rootLabel: row.local.rootLabel, folder: row.local.folder };
}

export const CATALOG_LOADING_TOOLTIP = "Protection status is unavailable while the project catalog loads";

/// "1 selected local project is protected", "2 selected GitHub projects are protected".
export function protectedSelectionText(count: number, kind: "local" | "GitHub"): string {
  return `${count} selected ${kind} project${count === 1 ? " is" : "s are"} protected`;
}

export interface BulkFlags {
  busy: boolean;
  localMutationBusy: boolean;
  localActionsReady: boolean;
  catalogBusy: boolean;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  metadataSaving: boolean;
  /// No GitHub account is connected.
  localMode: boolean;
}

/// The `…Tooltip` of an action that is enabled only with a tooltip says why it is unavailable, and
/// is null while it is available.
export interface BulkBarModel {
  count: number;
  editMetadataEnabled: boolean;
  editMetadataTooltip: string | null;
  initRows: ProjectRow[];
  initEnabled: boolean;
  initTooltip: string | null;
  publishRows: ProjectRow[];
  publishEnabled: boolean;
  publishTooltip: string | null;
  /// null when no selected row has a local project.
  trash: { targets: TrashTarget[]; enabled: boolean; tooltip: string } | null;
  /// null when no selected row has a repository.
  github: { names: string[]; archiveEnabled: boolean; archiveTooltip: string | null; deleteEnabled: boolean; deleteTooltip: string } | null;
}

/// The bulk bar for the selected rows, in the order of the row list (hidden rows included).
export function bulkBarModel(
  selectedRows: readonly ProjectRow[],
  isProtected: (row: ProjectRow) => boolean,
  flags: BulkFlags,
): BulkBarModel {
  const localBlocked = localActionReason(flags.localActionsReady, flags.localMutationBusy);
  const initRows = selectedRows.filter(canInitializeGit);
  const publishRows = selectedRows.filter(isPublishable);

  const localRows = selectedRows.filter((row) => row.local !== null);
  let trash: BulkBarModel["trash"] = null;
  if (localRows.length > 0) {
    const protectedCount = localRows.filter(isProtected).length;
    trash = {
      targets: localRows.map((row) => trashTarget(row)!),
      enabled: !flags.catalogBusy && protectedCount === 0 && localBlocked === null,
      tooltip: flags.catalogBusy
        ? CATALOG_LOADING_TOOLTIP
        : protectedCount > 0
          ? protectedSelectionText(protectedCount, "local")
          : (localBlocked ?? "Move selected local projects to the operating system Trash"),
    };
  }

  const repoRows = selectedRows.filter((row) => row.repo !== null);
  let github: BulkBarModel["github"] = null;
  if (repoRows.length > 0) {
    // In first-seen order; a set, as the widest bar takes every row.
    const names = [...new Set(repoRows.map((row) => row.repo!.name))];
    const protectedCount = repoRows.filter(isProtected).length;
    github = {
      names,
      archiveEnabled: !flags.busy,
      archiveTooltip: flags.busy ? WORK_RUNNING_REASON : null,
      deleteEnabled: !flags.catalogBusy && protectedCount === 0 && !flags.busy,
      deleteTooltip: flags.catalogBusy
        ? CATALOG_LOADING_TOOLTIP
        : protectedCount > 0
          ? protectedSelectionText(protectedCount, "GitHub")
          : flags.busy
            ? WORK_RUNNING_REASON
            : "Permanently delete selected repositories from GitHub",
    };
  }

  const editMetadataTooltip = metadataLockReason(flags.metadataReady, flags.metadataReadOnly, flags.metadataSaving);
  const initTooltip = localBlocked;
  const publishTooltip = publishReason(flags.localActionsReady, flags.localMutationBusy || flags.busy, flags.localMode);
  return {
    count: selectedRows.length,
    editMetadataEnabled: editMetadataTooltip === null,
    editMetadataTooltip,
    initRows,
    initEnabled: initTooltip === null,
    initTooltip,
    publishRows,
    publishEnabled: publishTooltip === null,
    publishTooltip,
    trash,
    github,
  };
}
