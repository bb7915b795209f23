import { describe, expect, it } from "vitest";
import { bulkBarModel, type BulkFlags } from "./bulkActions";
import { projectRow, repo, scanEntry } from "./fixtures";
import type { ProjectRow } from "./rows";

const ready: BulkFlags = {
  busy: false,
  localMutationBusy: false,
  localActionsReady: true,
  catalogBusy: false,
  metadataReady: true,
  metadataReadOnly: false,
  metadataSaving: false,
  localMode: false,
};

const plain = projectRow({ id: "local:main:plain", name: "plain", local: scanEntry("plain", { isGit: false }), status: "no-git" });
const bare = projectRow({ id: "local:main:bare", name: "bare", local: scanEntry("bare"), status: "no-remote" });
const joined = projectRow({ id: "github:app", name: "app", repo: repo("app"), local: scanEntry("app"), status: "local-github" });
const remote = projectRow({ id: "github:lib", name: "lib", repo: repo("lib"), status: "github-only" });

describe("bulkBarModel", () => {
  it("offers each action to the rows it applies to", () => {
    const model = bulkBarModel([plain, bare, joined, remote], () => false, ready);
    expect(model.count).toBe(4);
    expect(model.initRows).toEqual([plain]);
    expect(model.publishRows).toEqual([plain, bare]);
    expect(model.trash?.targets.map((target) => target.projectId)).toEqual([plain.id, bare.id, joined.id]);
    expect(model.trash?.targets[0]).toEqual({ projectId: plain.id, rootId: "main", rootLabel: "Main", folder: "plain" });
    expect(model.github?.names).toEqual(["app", "lib"]);
    expect(model.trash?.enabled && model.github?.deleteEnabled && model.publishEnabled && model.initEnabled).toBe(true);
  });

  it("leaves out the local and GitHub groups when no selected row has one", () => {
    expect(bulkBarModel([remote], () => false, ready).trash).toBeNull();
    expect(bulkBarModel([plain], () => false, ready).github).toBeNull();
  });

  it.each<[string, (row: ProjectRow) => boolean, Partial<BulkFlags>, string | null, string | null]>([
    ["one protected local project", (row) => row === bare, {}, "1 selected local project is protected", "Permanently delete selected repositories from GitHub"],
    ["two protected projects", (row) => row === bare || row === joined, {}, "2 selected local projects are protected", "1 selected GitHub project is protected"],
    ["the catalog loading", () => false, { catalogBusy: true }, "Protection status is unavailable while the project catalog loads", "Protection status is unavailable while the project catalog loads"],
    ["nothing protected", () => false, {}, "Move selected local projects to the operating system Trash", "Permanently delete selected repositories from GitHub"],
  ])("with %s", (_, isProtected, flags, trashTooltip, deleteTooltip) => {
    const model = bulkBarModel([bare, joined, remote], isProtected, { ...ready, ...flags });
    expect(model.trash?.tooltip).toBe(trashTooltip);
    expect(model.github?.deleteTooltip).toBe(deleteTooltip);
    const blocked = trashTooltip !== "Move selected local projects to the operating system Trash";
    expect(model.trash?.enabled).toBe(!blocked);
    // Archiving and making private never depend on protection or the catalog.
    expect(model.github?.archiveEnabled).toBe(true);
  });

  it("disables local and GitHub actions while work runs", () => {
    const scanning = bulkBarModel([plain, joined], () => false, { ...ready, localMutationBusy: true });
    expect([scanning.initEnabled, scanning.publishEnabled, scanning.trash?.enabled, scanning.github?.archiveEnabled]).toEqual([false, false, false, true]);
    const listing = bulkBarModel([plain, joined], () => false, { ...ready, busy: true });
    expect([listing.initEnabled, listing.publishEnabled, listing.github?.archiveEnabled, listing.github?.deleteEnabled]).toEqual([true, false, false, false]);
    expect(bulkBarModel([plain], () => false, { ...ready, metadataReadOnly: true }).editMetadataEnabled).toBe(false);
  });

  it.each<[string, Partial<BulkFlags>, Partial<Record<"metadata" | "init" | "trash" | "archive" | "remove", string | null>>]>([
    ["everything available", {}, { metadata: null, init: null, trash: null, archive: null, remove: null }],
    ["the store not loaded", { metadataReady: false }, { metadata: "Project metadata is unavailable" }],
    ["the store read-only", { metadataReadOnly: true }, { metadata: "Portfolio data is read-only until cloud metadata returns" }],
    ["a metadata save", { metadataSaving: true }, { metadata: "Wait for project metadata to finish saving", init: null }],
    ["no finished scan", { localActionsReady: false }, { init: "Wait for the workspace scan to finish", trash: "Wait for the workspace scan to finish", archive: null }],
    ["a batch or scan", { localMutationBusy: true }, { init: "Wait for the running operation to finish", trash: "Wait for the running operation to finish", remove: null }],
    ["the repositories loading", { busy: true }, { init: null, trash: null, archive: "Wait for the running operation to finish", remove: "Wait for the running operation to finish" }],
    // What a user must know first wins over waiting.
    ["the catalog loading during a batch", { catalogBusy: true, busy: true }, { remove: "Protection status is unavailable while the project catalog loads" }],
  ])("says why each action is unavailable: %s", (_, flags, reasons) => {
    const model = bulkBarModel([plain, joined], () => false, { ...ready, ...flags });
    const shown = {
      metadata: [model.editMetadataEnabled, model.editMetadataTooltip],
      init: [model.initEnabled, model.initTooltip],
      trash: [model.trash!.enabled, model.trash!.enabled ? null : model.trash!.tooltip],
      archive: [model.github!.archiveEnabled, model.github!.archiveTooltip],
      remove: [model.github!.deleteEnabled, model.github!.deleteEnabled ? null : model.github!.deleteTooltip],
    };
    for (const [action, reason] of Object.entries(reasons))
      expect(shown[action as keyof typeof shown], action).toEqual([reason === null, reason]);
  });

  it.each<[string, Partial<BulkFlags>, string | null]>([
    ["available", {}, null],
    ["before the first scan", { localActionsReady: false, busy: true, localMode: true }, "Wait for the workspace scan to finish"],
    // Without an account the repository list never loads: the view is busy for good.
    ["in local mode", { busy: true, localMode: true }, "Connect GitHub to publish projects"],
    ["while a batch or scan runs", { localMutationBusy: true }, "Wait for the running operation to finish"],
    ["while the repositories load", { busy: true }, "Wait for the running operation to finish"],
  ])("says why publishing is unavailable: %s", (_, flags, tooltip) => {
    const model = bulkBarModel([plain], () => false, { ...ready, ...flags });
    expect(model.publishTooltip).toBe(tooltip);
    expect(model.publishEnabled).toBe(tooltip === null);
  });
});
