import { describe, expect, it } from "vitest";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import { emptyCatalog } from "../projects/rows";
import { emptyMetadataEntry, emptyMetadataStore } from "../organization/metadata";
import type { ActivityEntry, ProjectCatalog } from "../shell/records";
import { chooseEditor, metadataLines, protectionReason, provenanceText, recentProjectActivity } from "./drawer";

let sequence = 0;
const entry = (target: string, timestamp: number, message: string | null = null): ActivityEntry => ({
  id: `e${++sequence}`,
  timestamp,
  action: "open-todo",
  target,
  outcome: "success",
  message,
});
const catalogOf = (activity: ActivityEntry[]): ProjectCatalog => ({ ...emptyCatalog, activity });
const targets = (list: ActivityEntry[]) => list.map((item) => item.target);

describe("recentProjectActivity", () => {
  const api = projectRow({ name: "api", local: scanEntry("API", { rootId: "r1" }), repo: repo("api") });

  it("matches the entry's target only, not names inside other names or messages", () => {
    const catalog = catalogOf([
      entry("r1:rapid", 5, "Created TODO.md and opened it in Text Editor"),
      entry("r1:api", 4),
      entry("octo/rapid", 3),
      entry("OCTO/Api", 2),
      entry("r2:api", 1),
      entry("project catalog", 6, "api main"),
      entry("r1:other", 7, "Initialized Git on main in api"),
    ]);
    expect(targets(recentProjectActivity(catalog, "octo", api))).toStrictEqual(["r1:api", "OCTO/Api"]);
  });

  it("finds both sides of a joined protection", () => {
    const catalog = catalogOf([entry("r1:api + octo/api", 1), entry("r1:rapid + octo/rapid", 2)]);
    expect(targets(recentProjectActivity(catalog, "octo", api))).toStrictEqual(["r1:api + octo/api"]);
  });

  it("orders seconds and milliseconds by the same clock and keeps the newest eight", () => {
    const stamps = [1_700_000_005, 1_700_000_001_000, 1_700_000_009, 1_700_000_003_000, 1, 2, 3, 4, 5, 6];
    const catalog = catalogOf(stamps.map((stamp) => entry("r1:api", stamp)));
    expect(recentProjectActivity(catalog, "octo", api).map((item) => item.timestamp)).toStrictEqual([
      1_700_000_009, 1_700_000_005, 1_700_000_003_000, 1_700_000_001_000, 6, 5, 4, 3,
    ]);
  });

  it("needs the login to match a repository target", () => {
    const onlyRepo = projectRow({ repo: repo("api") });
    expect(recentProjectActivity(catalogOf([entry("/api", 1), entry("octo/api", 2)]), "", onlyRepo)).toStrictEqual([]);
  });
});

describe("provenanceText", () => {
  const link = { owner: "octo", local: { rootId: "r", folder: "a" }, updatedAt: 1 };
  it.each([
    ["explicit", null, "Explicit catalog link"],
    ["remote", null, "Matched from Git remote"],
    ["folder-name", null, "Matched from folder name"],
    [null, { ...link, repository: null }, "Automatic matching explicitly disabled"],
    [null, { ...link, repository: "b" }, "No local ↔ GitHub match"],
    [null, null, "No local ↔ GitHub match"],
  ] as const)("%s", (matchProvenance, record, text) => {
    expect(provenanceText(projectRow({ matchProvenance }), record)).toBe(text);
  });
});

describe("small rules", () => {
  it("keeps the chosen editor while it is still offered", () => {
    const editors = [
      { id: "vscode", label: "Visual Studio Code" },
      { id: "system", label: "Text Editor" },
    ];
    expect(chooseEditor(editors, "system")).toBe("system");
    expect(chooseEditor(editors, "zed")).toBe("vscode");
    expect(chooseEditor([], "zed")).toBe("");
  });

  it("saves a reason only for a ticked box with text", () => {
    expect(protectionReason(true, "  shipped  ")).toBe("shipped");
    expect(protectionReason(true, "   ")).toBeNull();
    expect(protectionReason(false, "left over")).toBeNull();
  });

  it("shows stored ids for definitions that are gone and None for empty fields", () => {
    const store = { ...emptyMetadataStore, categories: [{ id: "c1", label: "Tools", color: "#ffffff", description: "", order: 0 }] };
    const lines = metadataLines(store, { ...emptyMetadataEntry, categoryId: "c1", tagIds: ["t-gone"], priority: 2 });
    expect(Object.fromEntries(lines.map((line) => [line.label, line.value]))).toStrictEqual({
      Category: "Tools",
      Role: "None",
      Priority: "2",
      Tags: "t-gone",
      Pillars: "None",
    });
  });
});
