import { describe, expect, it } from "vitest";
import { finding, lfsPointer, scanResult, warningFinding } from "./fixtures";
import { ACCEPT_RISK_REASON as ACCEPT, classifyScan, cleanScanText, HARD_BLOCK_REASON as HARD, scanAlert, scanBlockReason } from "./scanVerdict";

const critical = finding();
const twoSkipped = { skipped: 2, skippedFiles: ["a.dat", "b.dat"] };

describe("scan verdict", () => {
  it.each([
    // label, scan, overridable, why it is blocked without / with acknowledgement
    ["clean", scanResult(), false, null, null],
    ["warnings only", scanResult({ findings: [warningFinding] }), false, null, null],
    ["overridable critical", scanResult({ findings: [critical] }), true, ACCEPT, null],
    ["only unscanned files", scanResult(twoSkipped), true, ACCEPT, null],
    ["LFS pointer", scanResult({ findings: [lfsPointer] }), false, HARD, HARD],
    ["LFS pointer beside a warning", scanResult({ findings: [warningFinding, lfsPointer] }), false, HARD, HARD],
    ["LFS pointer beside unscanned files", scanResult({ findings: [lfsPointer], ...twoSkipped }), true, HARD, HARD],
  ])("%s", (_label, scan, overridable, blocked, blockedWhenAcknowledged) => {
    expect(classifyScan(scan).overridableRisks).toBe(overridable);
    expect(scanBlockReason(scan, false)).toBe(blocked);
    expect(scanBlockReason(scan, true)).toBe(blockedWhenAcknowledged);
  });

  it("sorts findings into criticals, hard blocks and warnings", () => {
    const verdict = classifyScan(scanResult({ findings: [critical, warningFinding, lfsPointer] }));
    expect(verdict.criticals).toEqual([critical, lfsPointer]);
    expect(verdict.hardBlocks).toEqual([lfsPointer]);
    expect(verdict.warnings).toEqual([warningFinding]);
  });
});

describe("scan alert", () => {
  it.each([
    [
      "unscanned files only",
      scanResult(twoSkipped),
      "error",
      "0 likely credentials and 2 unscanned text files — push blocked",
      "Scanned 3 files. Credential matches are fully redacted.",
    ],
    [
      "one critical with history",
      scanResult({ findings: [critical], historyScanned: true, files: 1 }),
      "error",
      "1 likely credential and 0 unscanned text files — push blocked",
      "Scanned 1 files and full git history. Credential matches are fully redacted.",
    ],
    [
      "warning only",
      scanResult({ findings: [warningFinding] }),
      "warning",
      "1 possible secret found — review before pushing",
      "Scanned 3 files. Credential matches are fully redacted.",
    ],
    [
      "LFS pointers win over everything else",
      scanResult({ findings: [critical, lfsPointer, lfsPointer], ...twoSkipped }),
      "error",
      "2 Git LFS pointers — publish blocked",
      "Scanned 3 files. Credential matches are fully redacted.",
    ],
  ])("%s", (_label, scan, severity, title, text) => {
    expect(scanAlert(scan)).toEqual({ severity, title, text });
  });

  it("gives no alert for a clean scan, only the ready text", () => {
    expect(scanAlert(scanResult())).toBeNull();
    expect(cleanScanText(scanResult({ historyScanned: true }))).toBe("No secrets found in 3 files or git history. Ready to push.");
    expect(cleanScanText(scanResult())).toBe("No secrets found in 3 files. Ready to push.");
  });
});
