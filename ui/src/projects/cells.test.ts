import { describe, expect, it } from "vitest";
import type { GitHealth, MetadataStore, ProjectProtection } from "../shell/records";
import { emptyMetadataEntry, emptyMetadataStore } from "../organization/metadata";
import { emptyMetadataFilters } from "./tableModel";
import { gitHealth, projectRow, repo, scanEntry } from "./fixtures";
import {
  addedCell,
  checkoutButton,
  destructiveButton,
  healthView,
  localButton,
  metadataTooltip,
  organizationChips,
  projectCaption,
  sizeCell,
  vscodeButton,
} from "./cells";

const health = gitHealth;
const gitRow = (gitHealth: GitHealth | null, remote: string | null = "git@github.com:octo/app.git") =>
  projectRow({ id: "local:main:app", name: "app", local: scanEntry("app", { gitHealth, remote }), status: "other-remote" });

describe("healthView", () => {
  it.each([
    ["ahead by one", health({ ahead: 1 }), [["↑1", "1 unpushed commit"]]],
    ["behind by three", health({ behind: 3 }), [["↓3", "3 commits behind the cached upstream"]]],
    ["behind by one", health({ behind: 1 }), [["↓1", "1 commit behind the cached upstream"]]],
    ["unborn and dirty", health({ unborn: true, dirty: true, upstream: null }), [["no commits", null], ["dirty", null]]],
    ["without upstream", health({ upstream: null }), [["no upstream", "The current branch has no configured upstream"]]],
  ])("%s", (_, gitHealth, chips) => {
    const view = healthView(gitRow(gitHealth));
    expect(view.kind).toBe("health");
    if (view.kind === "health") expect(view.chips.map((chip) => [chip.label, chip.tooltip])).toEqual(chips);
  });

  it("marks a detached head and names the upstream", () => {
    const detached = healthView(gitRow(health({ detached: true, branch: null })));
    expect(detached).toMatchObject({ kind: "health", branch: "detached", detached: true, branchTooltip: "Upstream: origin/main" });
    expect(healthView(gitRow(health({ branch: null, upstream: null }), null))).toMatchObject({ branch: "unknown", branchTooltip: "Current local branch" });
  });

  it("shows the branch and its upstream as folder names are shown", () => {
    const view = healthView(gitRow(health({ branch: "main\u202Etxt.exe", upstream: "origin/main\u202Etxt.exe" })));
    expect(view).toMatchObject({ branch: "main\\u{202E}txt.exe", branchTooltip: "Upstream: origin/main\\u{202E}txt.exe" });
  });

  it("shows errors, missing health and nothing for rows without Git", () => {
    expect(healthView(gitRow(health({ error: "fatal: bad object" })))).toEqual({ kind: "error", message: "fatal: bad object" });
    expect(healthView(gitRow(null))).toEqual({ kind: "unavailable" });
    expect(healthView(projectRow({ local: scanEntry("p", { isGit: false }) })).kind).toBe("none");
    expect(healthView(projectRow({ repo: repo("r") })).kind).toBe("none");
  });
});

describe("project caption and size", () => {
  it.each([
    ["a joined row shows the description, not the remote", { description: "Tool" }, "Main · Tool"],
    ["an empty description adds nothing", { description: "" }, "Main"],
    ["no description falls back to the remote", { description: null }, "Main · git@host:o/app.git"],
    ["a description's hidden characters are escaped, its spaces kept", { description: "Release notes \u202Eexe.txt  v2" }, "Main · Release notes \\u{202E}exe.txt  v2"],
  ])("%s", (_, repoFields, caption) => {
    const row = projectRow({ repo: repo("app", repoFields), local: scanEntry("app", { remote: "git@host:o/app.git" }) });
    expect(projectCaption(row)).toBe(caption);
  });

  it("escapes a root label's hidden characters", () => {
    const row = projectRow({ local: scanEntry("app", { rootLabel: "Wo\u202Ekr\u200Bzone", remote: null }) });
    expect(projectCaption(row)).toBe("Wo\\u{202E}kr\\u{200B}zone");
  });

  it("uses the repository's disk usage over the local footprint", () => {
    const local = scanEntry("app", { sourceSizeBytes: 1536, sizeIncomplete: true });
    expect(sizeCell(projectRow({ repo: repo("app", { diskUsage: 2048 }), local }))).toEqual({ text: "2.0 MB", tooltip: null });
    expect(sizeCell(projectRow({ local }))?.text).toBe("~1.5 KB");
    expect(sizeCell(projectRow({ local }))?.tooltip).toMatch(/^Partial local project footprint/);
    expect(sizeCell(projectRow())).toBeNull();
  });
});

describe("organization chips and summary", () => {
  const definition = (id: string, label: string, order: number) => ({ id, label, color: "#3987e5", description: "", order });
  const store: MetadataStore = {
    ...emptyMetadataStore,
    categories: [definition("c1", "Apps", 0)],
    tags: [definition("t3", "Gamma", 2), definition("t1", "Alpha", 0), definition("t2", "Beta", 1)],
    roles: [definition("r1", "Owner", 0)],
  };
  const entry = { ...emptyMetadataEntry, categoryId: "c1", tagIds: ["t3", "t2", "t1"], roleId: "r1", priority: 2 };

  it("shows the first two tags in the store's order and counts the rest", () => {
    const filters = { ...emptyMetadataFilters, tagIds: ["t2"] };
    const chips = organizationChips(entry, store, filters, "Hold Ctrl to add it");
    expect(chips.tags.map((chip) => [chip.label, chip.active])).toEqual([["Alpha", false], ["Beta", true]]);
    expect(chips.moreTags).toBe(1);
    expect(chips.tags[1].tooltip).toBe("Tag Beta is active. Click to remove it.");
    expect(chips.tags[0].ariaLabel).toBe("Filter projects by tag Alpha");
    expect(chips.category?.tooltip).toBe("Filter only Apps. Hold Ctrl to add it.");
  });

  it.each([
    ["an inactive category", "category", [], "#3987e518"],
    ["an active category", "category", ["c1"], "#3987e540"],
    ["an inactive tag", "tag", [], "transparent"],
    ["an active tag", "tag", ["t1"], "#3987e540"],
  ])("fills %s", (_, kind, ids, fill) => {
    const filters = { ...emptyMetadataFilters, categoryIds: kind === "category" ? ids : [], tagIds: kind === "tag" ? ids : [] };
    const chips = organizationChips(entry, store, filters, "");
    const chip = kind === "category" ? chips.category! : chips.tags.find((tag) => tag.id === "t1")!;
    expect(chip.fill).toBe(fill);
  });

  it("leaves out a category the store does not define", () => {
    expect(organizationChips({ ...entry, categoryId: "gone" }, store, emptyMetadataFilters, "").category).toBeNull();
  });

  it("summarises the entry or says why it cannot be edited", () => {
    expect(metadataTooltip(entry, store, true, false)).toBe("Apps • Owner • Priority 2 • Tags: Gamma, Beta, Alpha");
    expect(metadataTooltip(emptyMetadataEntry, store, true, false)).toBe("Add category, tags, role, priority, and pillars");
    expect(metadataTooltip(entry, store, false, false)).toBe("Project metadata is unavailable");
    expect(metadataTooltip(entry, store, true, true)).toBe("Portfolio data is read-only until cloud metadata returns");
  });
});

describe("row buttons", () => {
  const protection = (reason: string | null): ProjectProtection => ({ local: { rootId: "main", folder: "app" }, github: null, reason, updatedAt: 0 });

  it.each([
    [false, null, false, true, "Move Main/app to Trash…"],
    [true, null, false, false, "Protection status is unavailable while the project catalog loads"],
    [false, protection("client work"), false, false, "Protected: client work"],
    [false, protection(null), false, false, "Protected from destructive actions"],
    [false, null, true, false, "Move Main/app to Trash…"],
  ])("destructive button (catalog busy %s)", (catalogBusy, applied, blocked, enabled, tooltip) => {
    expect(destructiveButton(catalogBusy, applied, blocked, "Move Main/app to Trash…")).toEqual({ enabled, tooltip });
  });

  const app = { rootId: "main", folder: "app" };
  it.each([
    [null, true, null, false, "Checking for Visual Studio Code"],
    [false, true, null, false, "Visual Studio Code is not installed"],
    [true, false, null, false, "Wait for the workspace scan to finish"],
    [true, true, null, true, "Open app in Visual Studio Code"],
    [true, true, { rootId: "main", folder: "other" }, false, "Another Visual Studio Code launch is in progress"],
  ])("editor button (available %s)", (available, ready, launching, enabled, tooltip) => {
    expect(vscodeButton(app, available, ready, launching)).toEqual({ enabled, tooltip, spinning: false });
  });

  // What waits for a scan or for running work says so rather than what it would do.
  it.each([
    ["ready", false, true, false, true, "Check out app locally", "Open Main/app"],
    ["no scan finished yet, or one running", false, false, false, false, "Wait for the workspace scan to finish", "Wait for the workspace scan to finish"],
    ["a batch running", false, true, true, false, "Wait for the running operation to finish", "Wait for the running operation to finish"],
    ["blocked by a local folder, during a scan", true, false, false, false, "Cannot check out app: a different local project already uses that folder name", null],
  ])("checkout and local buttons: %s", (_, blocked, ready, busy, enabled, checkoutTooltip, localTooltip) => {
    expect(checkoutButton("app", blocked, ready, busy)).toEqual({ enabled, tooltip: checkoutTooltip });
    if (localTooltip !== null) expect(localButton(ready, busy, "Open Main/app")).toEqual({ enabled, tooltip: localTooltip });
  });

  it("spins on the project being opened, whatever the folder's case", () => {
    expect(vscodeButton(app, true, true, { rootId: "main", folder: "APP" })).toMatchObject({ enabled: false, spinning: true });
  });
});

describe("addedCell", () => {
  const at = Date.UTC(2026, 2, 4, 15, 6, 7);
  const added = (discoveredAt: number | null, discoverySource: string | null) =>
    addedCell(projectRow({ id: "local:main:app", name: "app", local: scanEntry("app", { discoveredAt, discoverySource }), status: "no-git" }), at + 3_600_000);

  it("tells when and how the project was first seen, the date as the user's locale writes it", () => {
    const local = new Date(at).toLocaleString();
    expect(added(at, "folder-created")).toStrictEqual({
      text: "1h ago",
      tooltip: `Folder creation date used as the initial Quillbox tracking baseline: ${local}`,
    });
    expect(added(at, "detected")?.tooltip).toBe(`First detected by Quillbox in a monitored folder: ${local}`);
    expect(added(null, "detected")).toBeNull();
    expect(added(Number.NaN, "detected")).toBeNull();
  });
});
