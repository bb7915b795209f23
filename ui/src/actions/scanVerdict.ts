// What a safety scan means for publishing: which findings block, which the user may accept, and
// the texts the review shows. Findings carry only the backend's redaction note, never the secret.
import type { PublishScanResult, SecretFinding } from "../shell/records";
import { shownMessage } from "../shared/shownName";

export interface ScanVerdict {
  criticals: SecretFinding[];
  /// Findings nothing can override (Git LFS pointers: their payloads were never scanned).
  hardBlocks: SecretFinding[];
  warnings: SecretFinding[];
  /// A critical finding that may be overridden, or text files the scan could not read.
  overridableRisks: boolean;
}

export function classifyScan(scan: PublishScanResult): ScanVerdict {
  const criticals = scan.findings.filter((finding) => finding.severity === "critical");
  return {
    criticals,
    hardBlocks: scan.findings.filter((finding) => !finding.canOverride),
    warnings: scan.findings.filter((finding) => finding.severity === "warning"),
    overridableRisks: criticals.some((finding) => finding.canOverride) || scan.skipped > 0,
  };
}

export const HARD_BLOCK_REASON = "Replace the Git LFS pointers before publishing";
export const ACCEPT_RISK_REASON = "Review the findings and accept the risk first";

/// Why a scanned project cannot be published, null when it can. Warnings alone never block; hard
/// blocks always do; other risks until the user accepts them.
export function scanBlockReason(scan: PublishScanResult, acknowledged: boolean): string | null {
  const verdict = classifyScan(scan);
  if (verdict.hardBlocks.length > 0) return HARD_BLOCK_REASON;
  return verdict.overridableRisks && !acknowledged ? ACCEPT_RISK_REASON : null;
}

export function isScanBlocked(scan: PublishScanResult, acknowledged: boolean): boolean {
  return scanBlockReason(scan, acknowledged) !== null;
}

/// "1 file", "2 files": the count, the noun, and "s" unless the count is 1.
export function counted(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}

export type AlertSeverity = "success" | "info" | "warning" | "error";

export interface ScanAlert {
  severity: AlertSeverity;
  title: string;
  text: string;
}

/// The single publish dialog's review alert; null when the scan found nothing at all.
export function scanAlert(scan: PublishScanResult): ScanAlert | null {
  if (scan.findings.length === 0 && scan.skipped === 0) return null;
  const verdict = classifyScan(scan);
  const risky = verdict.criticals.length > 0 || scan.skipped > 0;
  let title: string;
  if (verdict.hardBlocks.length > 0) title = `${counted(verdict.hardBlocks.length, "Git LFS pointer")} — publish blocked`;
  else if (risky)
    title = `${counted(verdict.criticals.length, "likely credential")} and ${counted(scan.skipped, "unscanned text file")} — push blocked`;
  else title = `${counted(verdict.warnings.length, "possible secret")} found — review before pushing`;
  const history = scan.historyScanned ? " and full git history" : "";
  return {
    severity: risky ? "error" : "warning",
    title,
    text: `Scanned ${scan.files} files${history}. Credential matches are fully redacted.`,
  };
}

export function cleanScanText(scan: PublishScanResult): string {
  return `No secrets found in ${scan.files} files${scan.historyScanned ? " or git history" : ""}. Ready to push.`;
}

/// Where a finding is: the file, with its line when known.
export function findingPlace(finding: SecretFinding): string {
  return shownMessage(finding.line === null ? finding.file : `${finding.file}:${finding.line}`);
}
