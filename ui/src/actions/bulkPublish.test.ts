import { describe, expect, it } from "vitest";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import {
  bulkItems,
  publishPassReason,
  scanStartReason,
  doneChip,
  doneHeadline,
  DESCRIPTION_MESSAGE,
  NAME_RULE_MESSAGE,
  reviewChip,
  reviewHeadline,
  scanCaption,
  UNIQUE_NAME_MESSAGE,
  validateBulkItems,
  type BulkItem,
} from "./bulkPublish";
import { finding, lfsPointer, scanResult, warningFinding } from "./fixtures";

const row = (folder: string) =>
  projectRow({ id: `local:main:${folder}`, name: folder, local: scanEntry(folder, { isGit: false }), status: "no-git" });

function item(extra: Partial<BulkItem> = {}): BulkItem {
  return { ...bulkItems([row("app")])[0], ...extra };
}

const published = { ok: true, url: "https://github.com/octo/app", steps: ["Created private repo octo/app"] };

describe("bulk items", () => {
  it("keeps only publishable rows, in order, with suggested names", () => {
    const joined = projectRow({ repo: repo("x"), local: scanEntry("x"), status: "local-github" });
    const items = bulkItems([row("My App"), joined, row("tool")]);
    expect(items.map((entry) => [entry.name, entry.description, entry.scan])).toEqual([
      ["My-App", "", null],
      ["tool", "", null],
    ]);
  });
});

describe("validateBulkItems", () => {
  const entry = (name: string, description = "") => ({ name, description });

  it("names unique ignoring case and surrounding blanks", () => {
    expect(validateBulkItems([entry("Tools"), entry("tools "), entry("other")])).toEqual([
      UNIQUE_NAME_MESSAGE,
      UNIQUE_NAME_MESSAGE,
      null,
    ]);
  });

  it("reports the first broken rule of each item", () => {
    const long = "😀".repeat(351);
    expect(
      validateBulkItems([entry("bad name", long), entry("x", long), entry("x", "😀".repeat(350)), entry("ok", long)]),
    ).toEqual([NAME_RULE_MESSAGE, UNIQUE_NAME_MESSAGE, UNIQUE_NAME_MESSAGE, DESCRIPTION_MESSAGE]);
  });

  it.each([
    ["no publishable project", [], "None of the selected projects can be published"],
    ["valid names", [item()], null],
    ["a name twice", [item(), item({ name: "APP" })], "Fix the marked repository names and descriptions first"],
  ])("gates the scan button: %s", (_label, items, reason) => {
    expect(scanStartReason(items)).toBe(reason);
  });
});

describe("review", () => {
  const clean = scanResult();
  it.each([
    ["scan failed", item({ scanError: "boom" }), "Scan failed", "error"],
    ["LFS pointer even when acknowledged", item({ scan: scanResult({ findings: [lfsPointer] }), overrideRisks: true }), "Blocked", "error"],
    ["risk accepted", item({ scan: scanResult({ findings: [finding()] }), overrideRisks: true }), "Ready · risk accepted", "warning"],
    ["warnings", item({ scan: scanResult({ findings: [warningFinding] }) }), "Ready · warnings", "warning"],
    ["clean", item({ scan: clean }), "Ready", "success"],
    ["unacknowledged unscanned files", item({ scan: scanResult({ skipped: 1, skippedFiles: ["a"] }) }), "Review required", "warning"],
  ])("%s", (_label, entry, label, color) => {
    expect(reviewChip(entry)).toEqual({ label, color });
  });

  it.each([
    ["one ready beside a failure", [item({ scan: clean }), item({ scanError: "boom" })], null],
    ["a risk to accept beside a hard block", [item({ scan: scanResult({ findings: [lfsPointer] }) }), item({ scan: scanResult({ findings: [finding()] }) })], "Review the findings and accept the risk first"],
    ["only failures and hard blocks", [item({ scanError: "boom" }), item({ scan: scanResult({ findings: [lfsPointer] }), overrideRisks: true })], "No scanned project can be published"],
  ])("gates the publish button: %s", (_label, items, reason) => {
    expect(publishPassReason(items)).toBe(reason);
  });

  it("head alert counts ready items and turns to warning for any risk", () => {
    expect(reviewHeadline([item({ scan: clean }), item({ scan: clean })], true)).toEqual({
      severity: "success",
      text: "2 of 2 projects are ready. Blocked, failed, or unacknowledged projects will be skipped. Ready projects will be created as private GitHub repositories.",
    });
    const withWarning = reviewHeadline([item({ scan: clean }), item({ scan: scanResult({ findings: [warningFinding] }) })], false);
    expect(withWarning.severity).toBe("warning");
    expect(withWarning.text).toContain("created as public GitHub");
    expect(reviewHeadline([item({ scan: clean }), item({ scanError: "x" })], true)).toMatchObject({
      severity: "warning",
      text: expect.stringMatching(/^1 of 2 projects are ready\./),
    });
  });

  it("scan caption says Git with a capital and counts in the singular", () => {
    expect(scanCaption(scanResult({ historyScanned: true, files: 7, findings: [finding()], skipped: 1 }))).toBe(
      "Scanned 7 files and full Git history; 1 finding, 1 unscanned text file.",
    );
    expect(scanCaption(scanResult())).toBe("Scanned 3 files; 0 findings, 0 unscanned text files.");
  });
});

describe("done", () => {
  it.each([
    ["published", item({ result: published }), "Published", "success"],
    ["published with a warning step", item({ result: { ...published, steps: ["Warning: the GitHub push succeeded, but local origin setup failed: x"] } }), "Published · warning", "warning"],
    ["a step merely mentioning a warning", item({ result: { ...published, steps: ["No Warning: here"] } }), "Published", "success"],
    ["failed", item({ publishError: "422" }), "Failed", "error"],
    ["never sent", item({ scanError: "boom" }), "Skipped", "default"],
  ])("%s", (_label, entry, label, color) => {
    expect(doneChip(entry)).toEqual({ label, color });
  });

  it.each([
    [[item({ result: published }), item({ publishError: "422" })], "warning", "Published 1 project. 1 failed."],
    [[item({ result: published }), item({ result: published }), item({ scanError: "x" })], "success", "Published 2 projects. 1 skipped."],
    [[item({ publishError: "a" }), item()], "error", "Published 0 projects. 1 failed. 1 skipped."],
  ])("%#: head alert", (items, severity, text) => {
    expect(doneHeadline(items)).toEqual({ severity, text });
  });
});
