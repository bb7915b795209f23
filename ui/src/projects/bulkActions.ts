// What the bulk bar offers for a selection, and which of its buttons are enabled and why not.
import type { ProjectRow } from "./rows";
import { canInitializeGit } from "./tableModel";
import { isPublishable } from "../actions/publishable";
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

export interface BulkBarModel {
  count: number;
  editMetadataEnabled: boolean;
  initRows: ProjectRow[];
  initEnabled: boolean;
  publishRows: ProjectRow[];
  publishEnabled: boolean;
  /// Why publishing is unavailable; null while it is available.
  publishTooltip: string | null;
  /// null when no selected row has a local project.
  trash: { targets: TrashTarget[]; enabled: boolean; tooltip: string } | null;
  /// null when no selected row has a repository.
  github: { names: string[]; archiveEnabled: boolean; deleteEnabled: boolean; deleteTooltip: string } | null;
}

/// The bulk bar for the selected rows, in the order of the row list (hidden rows included).
export function bulkBarModel(
  selectedRows: readonly ProjectRow[],
  isProtected: (row: ProjectRow) => boolean,
  flags: BulkFlags,
): BulkBarModel {
  const localReady = flags.localActionsReady && !flags.localMutationBusy;
  const initRows = selectedRows.filter(canInitializeGit);
  const publishRows = selectedRows.filter(isPublishable);

  const localRows = selectedRows.filter((row) => row.local !== null);
  let trash: BulkBarModel["trash"] = null;
  if (localRows.length > 0) {
    const protectedCount = localRows.filter(isProtected).length;
    trash = {
      targets: localRows.map((row) => trashTarget(row)!),
      enabled: !flags.catalogBusy && protectedCount === 0 && localReady,
      tooltip: flags.catalogBusy
        ? CATALOG_LOADING_TOOLTIP
        : protectedCount > 0
          ? protectedSelectionText(protectedCount, "local")
          : "Move selected local projects to the operating system Trash",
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
      deleteEnabled: !flags.catalogBusy && protectedCount === 0 && !flags.busy,
      deleteTooltip: flags.catalogBusy
        ? CATALOG_LOADING_TOOLTIP
        : protectedCount > 0
          ? protectedSelectionText(protectedCount, "GitHub")
          : "Permanently delete selected repositories from GitHub",
    };
  }

  const publishEnabled = localReady && !flags.busy;
  return {
    count: selectedRows.length,
    editMetadataEnabled: flags.metadataReady && !flags.metadataReadOnly && !flags.metadataSaving,
    initRows,
    initEnabled: localReady,
    publishRows,
    publishEnabled,
    publishTooltip: publishEnabled
      ? null
      : !flags.localActionsReady
        ? "Wait for the workspace scan to finish"
        : flags.localMode
          ? "Connect GitHub to publish projects"
          : "Git project actions are currently unavailable",
    trash,
    github,
  };
}
