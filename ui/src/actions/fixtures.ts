// Small safety-scan records for the publishing tests.
import type { PublishScanResult, SecretFinding } from "../shell/records";

export function finding(extra: Partial<SecretFinding> = {}): SecretFinding {
  return {
    file: ".env",
    line: 1,
    rule: "Environment file would be pushed",
    match: "[redacted: 12 characters]",
    severity: "critical",
    where: "worktree",
    canOverride: true,
    ...extra,
  };
}

export const lfsPointer = finding({ file: "big.bin", line: null, rule: "Git LFS pointer", match: "[lfs pointer]", canOverride: false });
export const warningFinding = finding({ file: "notes.txt", line: 4, rule: "Generic secret", severity: "warning" });

export function scanResult(extra: Partial<PublishScanResult> = {}): PublishScanResult {
  return {
    files: 3,
    skipped: 0,
    skippedFiles: [],
    historyScanned: false,
    findings: [],
    snapshot: "tree:abc",
    ...extra,
  };
}
