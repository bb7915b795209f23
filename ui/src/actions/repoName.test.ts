import { describe, expect, it } from "vitest";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import type { ProjectStatus } from "../projects/rows";
import { isPublishable } from "./publishable";
import { codePointLength, isDescriptionTooLong, isValidRepoName, suggestRepoName } from "./repoName";

describe("isPublishable", () => {
  const local = scanEntry("app");
  it.each<[string, ProjectStatus, boolean, boolean, boolean]>([
    // label, status, has repo, has local, expected
    ["local folder without Git", "no-git", false, true, true],
    ["local repository without remote", "no-remote", false, true, true],
    ["origin pointing elsewhere", "other-remote", false, true, false],
    ["joined to a repository, even without remote", "no-remote", true, true, false],
    ["GitHub only", "github-only", true, false, false],
    ["status unknown before the first scan", "unknown", false, true, false],
  ])("%s", (_label, status, hasRepo, hasLocal, expected) => {
    const row = projectRow({ status, repo: hasRepo ? repo("app") : null, local: hasLocal ? local : null });
    expect(isPublishable(row)).toBe(expected);
  });
});

describe("isValidRepoName", () => {
  it.each([
    ["app", true],
    ["  my.app_2-x ", true],
    ["...", true],
    ["a".repeat(100), true],
    ["a".repeat(101), false],
    [".", false],
    ["..", false],
    ["", false],
    ["   ", false],
    ["my app", false],
    ["café", false],
    ["a/b", false],
  ])("%j → %s", (text, expected) => {
    expect(isValidRepoName(text)).toBe(expected);
  });
});

describe("suggestRepoName", () => {
  it.each([
    ["My App (2)", "My-App-2"],
    ["  --tool--  ", "tool"],
    ["日本語", "project"],
    ["..", "project"],
    ["a b\tc", "a-b-c"],
    ["x".repeat(120), "x".repeat(100)],
  ])("folder %j → %j", (folder, expected) => {
    expect(suggestRepoName(projectRow({ name: "ignored", local: scanEntry(folder) }))).toBe(expected);
  });

  it("uses the row name when there is no local project", () => {
    expect(suggestRepoName(projectRow({ name: "Side Quest" }))).toBe("Side-Quest");
  });
});

describe("description length", () => {
  it("counts code points, not UTF-16 units", () => {
    expect(codePointLength("😀😀a")).toBe(3);
    expect(isDescriptionTooLong("😀".repeat(350))).toBe(false);
    expect(isDescriptionTooLong("😀".repeat(351))).toBe(true);
    expect(isDescriptionTooLong("a".repeat(351))).toBe(true);
  });
});
