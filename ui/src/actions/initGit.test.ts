import { describe, expect, it } from "vitest";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import { initChip, initHeadline, initTargets, initTitle, type InitResult } from "./initGit";

const plain = (folder: string) => projectRow({ id: folder, local: scanEntry(folder, { isGit: false }), status: "no-git" });

function result(extra: Partial<InitResult>): InitResult {
  return { id: "a", rootLabel: "Main", folder: "a", initialized: true, error: null, ...extra };
}

describe("initialization targets and title", () => {
  it("runs only local folders without Git, joined to a repository or not", () => {
    const gitRow = projectRow({ local: scanEntry("g"), status: "no-remote" });
    const joinedPlain = projectRow({ repo: repo("j"), local: scanEntry("j", { isGit: false }), status: "local-github" });
    const targets = initTargets([plain("a"), gitRow, projectRow({ repo: repo("r") }), joinedPlain]);
    expect(targets.map((row) => row.local?.folder)).toEqual(["a", "j"]);
  });

  it("names one project by root and folder, several by their count", () => {
    expect(initTitle([plain("beta")])).toBe("Initialize Main/beta");
    expect(initTitle([plain("a"), plain("b")])).toBe("Initialize 2 Git repositories");
    expect(initTitle([])).toBe("Initialize 0 Git repositories");
  });
});

describe("initialization outcome", () => {
  it.each([
    [result({}), "Initialized", "success"],
    [result({ initialized: false }), "Already Git", "default"],
    [result({ initialized: false, error: "denied" }), "Failed", "error"],
  ])("%# chip", (entry, label, color) => {
    expect(initChip(entry)).toEqual({ label, color });
  });

  it.each([
    [[result({})], "success", "Initialized 1 project."],
    [[result({}), result({ initialized: false })], "success", "Initialized 1 project. 1 already had valid Git metadata."],
    [[result({}), result({ initialized: false, error: "x" })], "warning", "Initialized 1 project. 1 failed."],
    [[result({ initialized: false }), result({ initialized: false, error: "x" })], "error", "Initialized 0 projects. 1 already had valid Git metadata. 1 failed."],
  ])("%# headline", (results, severity, text) => {
    expect(initHeadline(results)).toEqual({ severity, text });
  });
});
