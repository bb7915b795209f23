import { describe, expect, it } from "vitest";
import { carrySelection, findRememberedRow, rememberRow, type RememberableRow } from "./selectionMemory";

const localRow = (rootId: string, folder: string): RememberableRow => ({
  id: `local:${rootId}:${folder.toLowerCase()}`,
  repo: null,
  local: { rootId, folder },
});
const repoRow = (name: string, local: RememberableRow["local"] = null): RememberableRow => ({
  id: `github:${name.toLowerCase()}`,
  repo: { name },
  local,
});

describe("findRememberedRow", () => {
  const joined = repoRow("MyApp", { rootId: "r1", folder: "myapp" });

  it("finds a row after a local project and a repository were joined", () => {
    expect(findRememberedRow([joined], rememberRow(localRow("r1", "MyApp")))).toBe(joined);
    expect(findRememberedRow([joined], rememberRow(repoRow("myapp")))).toBe(joined);
  });

  it("prefers the local project over the repository and falls back to the id", () => {
    const other = repoRow("myapp");
    const memory = rememberRow(repoRow("MyApp", { rootId: "r1", folder: "MYAPP" }));
    expect(findRememberedRow([other, joined], memory)).toBe(joined);
    // A local project of another root is a different project.
    expect(findRememberedRow([localRow("r2", "myapp")], rememberRow(localRow("r1", "myapp")))).toBeNull();
    expect(findRememberedRow([joined], { projectId: joined.id, local: null, repository: null })).toBe(joined);
    expect(findRememberedRow([joined], null)).toBeNull();
  });
});

describe("carrySelection", () => {
  it("maps two rows that became one joined row to that row", () => {
    const before = [repoRow("tool"), localRow("r1", "tool"), localRow("r1", "other")];
    const after = [repoRow("tool", { rootId: "r1", folder: "tool" }), localRow("r1", "other")];
    const carried = carrySelection(before, after, new Set(["github:tool", "local:r1:tool"]));
    expect([...carried]).toEqual(["github:tool"]);
  });

  it("drops rows that are gone and keeps unknown ids only while they exist", () => {
    const before = [localRow("r1", "gone")];
    const after = [localRow("r1", "kept")];
    const carried = carrySelection(before, after, new Set(["local:r1:gone", "local:r1:kept", "local:r1:never"]));
    expect([...carried]).toEqual(["local:r1:kept"]);
  });

  it("returns the very same set when nothing changed", () => {
    const rows = [localRow("r1", "a"), repoRow("b")];
    const selected = new Set(["local:r1:a", "github:b"]);
    expect(carrySelection(rows, [...rows], selected)).toBe(selected);
  });
});
