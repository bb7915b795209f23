// The batch publish's rules: building and checking the items, which are ready after the scan
// pass, and the chips and head texts of the review and of the outcome.
import type { PublishResult, PublishScanResult } from "../shell/records";
import type { ProjectRow } from "../projects/rows";
import { isPublishable } from "./publishable";
import { isDescriptionTooLong, isValidRepoName, suggestRepoName, visibilityWord } from "./repoName";
import { ACCEPT_RISK_REASON, classifyScan, counted, isScanBlocked, scanBlockReason, type AlertSeverity } from "./scanVerdict";

export interface BulkItem {
  project: ProjectRow;
  name: string;
  description: string;
  scan: PublishScanResult | null;
  scanError: string | null;
  overrideRisks: boolean;
  result: PublishResult | null;
  publishError: string | null;
}

export function bulkItems(rows: readonly ProjectRow[]): BulkItem[] {
  return rows.filter(isPublishable).map((project) => ({
    project,
    name: suggestRepoName(project),
    description: "",
    ...clearedOutcome,
  }));
}

/// An item with every scan and publish outcome dropped, as a new scan pass starts.
const clearedOutcome = { scan: null, scanError: null, overrideRisks: false, result: null, publishError: null } as const;

export function clearOutcome(item: BulkItem): BulkItem {
  return { ...item, ...clearedOutcome };
}

export const NAME_RULE_MESSAGE = "Use 1–100 letters, numbers, dots, hyphens, or underscores.";
export const UNIQUE_NAME_MESSAGE = "Repository names must be unique within this batch.";
export const DESCRIPTION_MESSAGE = "Descriptions can contain at most 350 characters.";

/// The first rule each item breaks, in item order; null for an item that passes.
export function validateBulkItems(items: readonly Pick<BulkItem, "name" | "description">[]): (string | null)[] {
  // Counted once, so a key typed into one of a thousand items costs a pass, not a pass per item.
  const keys = items.map((item) => item.name.trim().toLowerCase());
  const uses = new Map<string, number>();
  for (const key of keys) uses.set(key, (uses.get(key) ?? 0) + 1);
  return items.map((item, index) => {
    if (!isValidRepoName(item.name)) return NAME_RULE_MESSAGE;
    if (uses.get(keys[index])! > 1) return UNIQUE_NAME_MESSAGE;
    if (isDescriptionTooLong(item.description)) return DESCRIPTION_MESSAGE;
    return null;
  });
}

/// Why the scan pass cannot start; null when it can.
export function scanStartReason(items: readonly BulkItem[]): string | null {
  if (items.length === 0) return "None of the selected projects can be published";
  return validateBulkItems(items).every((message) => message === null) ? null : "Fix the marked repository names and descriptions first";
}

export function canStartScan(items: readonly BulkItem[]): boolean {
  return scanStartReason(items) === null;
}

export function isItemReady(item: BulkItem): boolean {
  return item.scan !== null && item.scanError === null && !isScanBlocked(item.scan, item.overrideRisks);
}

/// Why the publish pass cannot start: no item is ready. Accepting a risk is named while that
/// would make one ready.
export function publishPassReason(items: readonly BulkItem[]): string | null {
  if (items.some(isItemReady)) return null;
  const acceptable = items.some((item) => item.scan !== null && item.scanError === null && scanBlockReason(item.scan, item.overrideRisks) === ACCEPT_RISK_REASON);
  return acceptable ? ACCEPT_RISK_REASON : "No scanned project can be published";
}

export type ChipColor = "default" | "success" | "warning" | "error";

export interface StatusChip {
  label: string;
  color: ChipColor;
}

export function reviewChip(item: BulkItem): StatusChip {
  if (item.scanError !== null) return { label: "Scan failed", color: "error" };
  if (item.scan && classifyScan(item.scan).hardBlocks.length > 0) return { label: "Blocked", color: "error" };
  if (isItemReady(item)) {
    const verdict = classifyScan(item.scan!);
    if (verdict.overridableRisks) return { label: "Ready · risk accepted", color: "warning" };
    if (verdict.warnings.length > 0) return { label: "Ready · warnings", color: "warning" };
    return { label: "Ready", color: "success" };
  }
  return { label: "Review required", color: "warning" };
}

export function reviewHeadline(items: readonly BulkItem[], isPrivate: boolean): { severity: AlertSeverity; text: string } {
  const ready = items.filter(isItemReady);
  const spotless =
    ready.length === items.length &&
    ready.every((item) => {
      const verdict = classifyScan(item.scan!);
      return !verdict.overridableRisks && verdict.warnings.length === 0;
    });
  return {
    severity: spotless ? "success" : "warning",
    text:
      `${ready.length} of ${items.length} projects are ready. Blocked, failed, or unacknowledged projects will be skipped. ` +
      `Ready projects will be created as ${visibilityWord(isPrivate)} GitHub repositories.`,
  };
}

export function scanCaption(scan: PublishScanResult): string {
  const history = scan.historyScanned ? " and full Git history" : "";
  return `Scanned ${scan.files} files${history}; ${counted(scan.findings.length, "finding")}, ${counted(scan.skipped, "unscanned text file")}.`;
}

/// A publish step that reports a partial success.
export function isWarningStep(step: string): boolean {
  return step.startsWith("Warning:");
}

export function doneChip(item: BulkItem): StatusChip {
  if (item.result) {
    return item.result.steps.some(isWarningStep)
      ? { label: "Published · warning", color: "warning" }
      : { label: "Published", color: "success" };
  }
  if (item.publishError !== null) return { label: "Failed", color: "error" };
  return { label: "Skipped", color: "default" };
}

export function doneHeadline(items: readonly BulkItem[]): { severity: AlertSeverity; text: string } {
  const published = items.filter((item) => item.result !== null).length;
  const failed = items.filter((item) => item.result === null && item.publishError !== null).length;
  const skipped = items.length - published - failed;
  let text = `Published ${counted(published, "project")}.`;
  if (failed > 0) text += ` ${failed} failed.`;
  if (skipped > 0) text += ` ${skipped} skipped.`;
  const severity: AlertSeverity = failed === 0 ? "success" : published > 0 ? "warning" : "error";
  return { severity, text };
}
