// Texts of the Git initialization dialog: which projects it runs, and how the run ended.
import type { ProjectRow } from "../projects/rows";
import { canInitializeGit } from "../projects/tableModel";
import { counted, type AlertSeverity } from "./scanVerdict";
import type { StatusChip } from "./bulkPublish";
import { shownLocation } from "../shared/shownName";

export interface InitResult {
  id: string;
  rootLabel: string;
  folder: string;
  initialized: boolean;
  error: string | null;
}

/// The rows the dialog runs: those with a local folder that is not yet a Git repository.
export function initTargets(rows: readonly ProjectRow[]): ProjectRow[] {
  return rows.filter(canInitializeGit);
}

/// "Root/folder", the way the dialogs name a local project.
export function projectLabel(rootLabel: string, folder: string): string {
  return shownLocation(rootLabel, folder);
}

export function initTitle(targets: readonly ProjectRow[]): string {
  if (targets.length === 1 && targets[0].local) {
    return `Initialize ${projectLabel(targets[0].local.rootLabel, targets[0].local.folder)}`;
  }
  return `Initialize ${targets.length} Git repositories`;
}

export function initChip(result: InitResult): StatusChip {
  if (result.error !== null) return { label: "Failed", color: "error" };
  if (result.initialized) return { label: "Initialized", color: "success" };
  return { label: "Already Git", color: "default" };
}

export function initHeadline(results: readonly InitResult[]): { severity: AlertSeverity; text: string } {
  const initialized = results.filter((result) => result.error === null && result.initialized).length;
  const already = results.filter((result) => result.error === null && !result.initialized).length;
  const failed = results.filter((result) => result.error !== null).length;
  let text = `Initialized ${counted(initialized, "project")}.`;
  if (already > 0) text += ` ${already} already had valid Git metadata.`;
  if (failed > 0) text += ` ${failed} failed.`;
  const severity: AlertSeverity = failed === 0 ? "success" : initialized > 0 ? "warning" : "error";
  return { severity, text };
}
