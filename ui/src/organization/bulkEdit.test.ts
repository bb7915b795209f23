import { describe, expect, it } from "vitest";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import type { MetadataDefinition, MetadataStore, ProjectMetadata } from "../shell/records";
import { emptyMetadataEntry, emptyMetadataStore } from "./metadata";
import { applyBulkChange, applyBulkEdit, bulkCheckMessage, bulkEditStore, emptyBulkForm, selectionSignature, type BulkForm } from "./bulkEdit";

const tag = (id: string, label: string): MetadataDefinition => ({ id, label, color: "#3987e5", description: "", order: 0 });

const entry = (extra: Partial<ProjectMetadata>): ProjectMetadata => ({ ...emptyMetadataEntry, ...extra });

describe("applyBulkChange", () => {
  const current = entry({ categoryId: "c", tagIds: ["a", "b"], priority: 2, notes: "keep", pillarIds: ["p"] });
  const unchanged = { category: { mode: "unchanged" }, tags: { mode: "unchanged" }, role: { mode: "unchanged" }, priority: { mode: "unchanged" }, pillars: { mode: "unchanged" }, notes: { mode: "unchanged" } } as const;

  it.each([
    [{ tags: { mode: "add", values: ["b", "c", "c"] } }, { tagIds: ["a", "b", "c"] }],
    [{ tags: { mode: "remove", values: ["a", "x"] } }, { tagIds: ["b"] }],
    [{ tags: { mode: "replace", values: ["z", "z", "y"] } }, { tagIds: ["z", "y"] }],
    [{ pillars: { mode: "clear" } }, { pillarIds: [] }],
    [{ category: { mode: "clear" }, priority: { mode: "set", value: 5 } }, { categoryId: null, priority: 5 }],
    [{ notes: { mode: "clear" } }, { notes: "" }],
    [{ notes: { mode: "set", value: "new" }, role: { mode: "set", value: "r" } }, { notes: "new", roleId: "r" }],
    [{}, {}],
  ])("%j", (change, expected) => {
    expect(applyBulkChange(current, { ...unchanged, ...change } as never)).toEqual({ ...current, ...expected });
  });
});

describe("bulk edit of a selection", () => {
  const base: MetadataStore = {
    ...structuredClone(emptyMetadataStore),
    tags: [tag("tag-cli", "cli")],
    projects: {
      "local:main:one": entry({ tagIds: ["tag-cli"], notes: "one" }),
      "github:octo/two": entry({ notes: "two" }),
    },
  };
  const rows = [projectRow({ local: scanEntry("One") }), projectRow({ repo: repo("Two") })];
  const form = (extra: Partial<BulkForm>): BulkForm => ({ ...structuredClone(emptyBulkForm), ...extra });

  it.each([
    [{ category: { mode: "set", value: "  " } }, "Choose or create a category"],
    [{ role: { mode: "set", value: null } }, "Choose or create a role"],
    [{ tags: { mode: "remove", values: ["CLI", "ghost", "Ghost", "other"] } }, "Remove mode only accepts existing tags: ghost, other"],
    [{ pillars: { mode: "remove", values: ["ops"] }, category: { mode: "set", value: "New" } }, "Remove mode only accepts existing pillars: ops"],
  ] as [Partial<BulkForm>, string][])("refuses %j and leaves the store alone", (fields, message) => {
    const before = structuredClone(base);
    expect(bulkEditStore(base, "octo", rows, form(fields))).toMatchObject({ store: null, error: message });
    expect(base).toEqual(before);
  });

  // A refused check names one field; its alert lasts only while that field still fails.
  it.each([
    ["category", { category: { mode: "set", value: null } }, "Choose or create a category"],
    ["category", { category: { mode: "set", value: "Tools" } }, null],
    ["category", { category: { mode: "unchanged", value: null } }, null],
    // Another field failing does not keep the category's alert.
    ["category", { category: { mode: "set", value: "Tools" }, role: { mode: "set", value: null } }, null],
    ["tags", { tags: { mode: "remove", values: ["ghost", "cli"] } }, "Remove mode only accepts existing tags: ghost"],
    ["tags", { tags: { mode: "add", values: ["ghost"] } }, null],
    ["tags", { tags: { mode: "remove", values: ["cli"] } }, null],
    ["pillars", { pillars: { mode: "replace", values: ["ops"] } }, null],
  ] as [string, Partial<BulkForm>, string | null][])("the %s check of %j reads %s", (field, fields, message) => {
    expect(bulkCheckMessage(base, form(fields), field as never)).toBe(message);
  });

  it("creates a typed label once for the whole selection and keeps other fields", () => {
    const result = bulkEditStore(base, "octo", rows, form({ tags: { mode: "add", values: ["web", " WEB "] }, priority: { mode: "set", value: 3 } }));
    const saved = result.store!;
    expect(saved.tags.map((item) => item.label)).toEqual(["cli", "web"]);
    const web = saved.tags[1].id;
    expect(saved.projects["local:main:one"]).toMatchObject({ tagIds: ["tag-cli", web], notes: "one", priority: 3 });
    expect(saved.projects["github:octo/two"]).toMatchObject({ tagIds: [web], notes: "two", priority: 3 });
  });

  it("reads every entry before writing, so a shared key keeps the later row's own result", () => {
    // The local row writes its entry under the GitHub key the repository row reads next.
    const store: MetadataStore = {
      ...base,
      projects: { "local:main:app": entry({ tagIds: ["local"] }), "github:octo/app": entry({ tagIds: ["remote"] }) },
    };
    const shared = [projectRow({ local: scanEntry("app", { remote: "https://github.com/octo/app.git" }) }), projectRow({ repo: repo("App") })];
    const saved = applyBulkEdit(store, "octo", shared, { category: { mode: "unchanged" }, tags: { mode: "add", values: ["b"] }, role: { mode: "unchanged" }, priority: { mode: "unchanged" }, pillars: { mode: "unchanged" }, notes: { mode: "unchanged" } });
    expect(saved.projects["local:main:app"].tagIds).toEqual(["local", "b"]);
    expect(saved.projects["github:octo/app"].tagIds).toEqual(["remote", "b"]);
  });

  it("gives the same signature to the same rows in any order", () => {
    expect(selectionSignature(rows)).toBe(selectionSignature([...rows].reverse()));
    expect(selectionSignature(rows)).not.toBe(selectionSignature(rows.slice(1)));
  });
});
