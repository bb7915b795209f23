import { describe, expect, it } from "vitest";
import { projectResource, projectRow, repo, scanEntry } from "../projects/fixtures";
import type { MetadataDefinition, MetadataStore, ProjectMetadata } from "../shell/records";
import {
  createLabel,
  emptyMetadataEntry,
  emptyMetadataStore,
  findExistingLabels,
  findMetadataEntry,
  metadataKeys,
  metadataSearchWords,
  normalizeMetadataStore,
  resolveLabel,
  resolveLabels,
  saveMetadataEntry,
  sortDefinitions,
} from "./metadata";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function definition(id: string, label: string, order = 0): MetadataDefinition {
  return { id, label, color: "#3987e5", description: "", order };
}

function entry(extra: Partial<ProjectMetadata> = {}): ProjectMetadata {
  return { ...structuredClone(emptyMetadataEntry), ...extra };
}

const resource = projectResource;

function store(extra: Partial<MetadataStore> = {}): MetadataStore {
  return { ...structuredClone(emptyMetadataStore), ...extra };
}

const joined = projectRow({
  id: "github:mytool",
  name: "MyTool",
  repo: repo("MyTool"),
  local: scanEntry("My-Tool", { rootId: "Root", remote: "git@github.com:Octo/MyTool.git" }),
  matchProvenance: "remote",
});

describe("metadataKeys", () => {
  it.each([
    [
      "a folder joined with its repository by remote",
      joined,
      ["local:Root:my-tool", "local:my-tool", "github:octo/mytool", "name:mytool"],
    ],
    [
      "an explicitly unlinked folder whose origin is on GitHub",
      projectRow({ id: "local:Root:app", name: "App", local: scanEntry("App", { rootId: "Root", remote: "https://github.com/octo/app" }), linkOverride: null }),
      ["local:Root:app", "local:app", "name:app"],
    ],
    [
      "a folder linked to another repository than its origin",
      projectRow({ id: "local:Root:app", name: "App", local: scanEntry("App", { rootId: "Root", remote: "https://github.com/octo/app" }), linkOverride: "Site" }),
      ["local:Root:app", "local:app", "github:octo/site", "name:app"],
    ],
    [
      "a folder whose origin belongs to another account",
      projectRow({ id: "local:Root:fork", name: "Fork", local: scanEntry("Fork", { rootId: "Root", remote: "https://github.com/Someone/Upstream.git" }) }),
      ["local:Root:fork", "local:fork", "github:someone/upstream", "name:fork"],
    ],
    [
      "a folder whose origin is on another host",
      projectRow({ id: "local:Root:lab", name: "Lab", local: scanEntry("Lab", { rootId: "Root", remote: "https://gitlab.example/octo/lab" }) }),
      ["local:Root:lab", "local:lab", "name:lab"],
    ],
  ])("for %s", (_label, row, keys) => {
    expect(metadataKeys("Octo", row)).toEqual(keys);
  });
});

describe("findMetadataEntry", () => {
  it("prefers the local key, finds a name key last, and gives the empty entry otherwise", () => {
    const local = entry({ notes: "local" });
    const byName = entry({ notes: "seed" });
    const projects = { "github:octo/mytool": entry({ notes: "github" }), "local:Root:my-tool": local, "name:mytool": byName };
    expect(findMetadataEntry(store({ projects }), "octo", joined)).toBe(local);
    const seedOnly = projectRow({ id: "github:my-tool_2", name: "My-Tool_2", repo: repo("My-Tool_2") });
    expect(findMetadataEntry(store({ projects: { "name:mytool2": byName } }), "octo", seedOnly)).toBe(byName);
    expect(findMetadataEntry(store(), "octo", seedOnly)).toEqual(emptyMetadataEntry);
  });
});

describe("saveMetadataEntry", () => {
  it("writes the tidied entry under every key of the row, drops the legacy key and leaves name keys", () => {
    const seed = entry({ notes: "seed" });
    const before = store({ projects: { "local:my-tool": entry({ notes: "old" }), "name:mytool": seed } });
    const after = saveMetadataEntry(before, "Octo", joined, entry({ notes: "  mine ", tagIds: ["t", "t", "u"] }));
    const saved = entry({ notes: "mine", tagIds: ["t", "u"] });
    expect(after.projects).toEqual({
      "github:octo/mytool": saved,
      "local:Root:my-tool": saved,
      "name:mytool": seed,
    });
    expect(Object.keys(before.projects)).toEqual(["local:my-tool", "name:mytool"]);
  });
});

describe("labels", () => {
  it("gives a new definition a kind-prefixed UUID, the next colour in turn and the list length as order", () => {
    const eight = Array.from({ length: 8 }, (_, i) => definition(`category-${i}`, `C${i}`, i));
    const ninth = createLabel("categories", "  Ninth ", eight);
    expect(ninth).toMatchObject({ label: "Ninth", color: "#3987e5", description: "", order: 8 });
    expect(ninth.id.slice(0, 9)).toBe("category-");
    expect(ninth.id.slice(9)).toMatch(UUID);
    expect(createLabel("tags", "x", eight.slice(0, 1)).color).toBe("#199e70");
    expect(createLabel("tags", "x", []).id).toMatch(/^tag-/);
  });

  it("reuses a label that differs only in case and creates a new label typed twice only once", () => {
    const copy = store({ tags: [definition("tag-web", "Web")] });
    const picked = definition("tag-picked", "Picked");
    const ids = resolveLabels(copy, "tags", ["  web ", "Docs", "docs", "", null, picked]);
    expect(copy.tags.map((tag) => tag.label)).toEqual(["Web", "Docs"]);
    expect(ids).toEqual(["tag-web", copy.tags[1].id, "tag-picked"]);
    expect(resolveLabel(copy, "tags", "   ")).toBeNull();
  });

  it("finds existing labels without creating any", () => {
    const copy = store({ roles: [definition("role-lead", "Lead")] });
    const result = findExistingLabels(copy, "roles", ["LEAD", " Owner ", "owner", "", definition("role-gone", "Gone"), definition("role-lead", "Lead")]);
    expect(result).toEqual({ ids: ["role-lead"], missing: ["Owner", "Gone"] });
    expect(copy.roles).toHaveLength(1);
  });

  it("sorts definitions by order, then by label", () => {
    const sorted = sortDefinitions([definition("a", "beta", 1), definition("b", "Zed", 0), definition("c", "alpha", 1)]);
    expect(sorted.map((item) => item.label)).toEqual(["Zed", "alpha", "beta"]);
  });
});

describe("normalizeMetadataStore", () => {
  it("renumbers orders, lower-cases colours, trims texts and empties blank source keys to null", () => {
    const normalized = normalizeMetadataStore(
      store({
        categories: [
          { id: "c1", label: " Apps ", color: "#ABCDEF", description: " d ", order: 7 },
          { id: "c2", label: "Tools", color: "#123456", description: "", order: 7 },
        ],
        projects: {
          "github:octo/a": entry({
            pillarIds: ["p", "q", "p"],
            resources: [resource({ label: " Site ", url: " https://a.test ", provider: " host ", notes: " n ", sourceKey: "  ", evidence: " found " })],
          }),
        },
      }),
    );
    expect(normalized.categories).toEqual([
      { id: "c1", label: "Apps", color: "#abcdef", description: "d", order: 0 },
      { id: "c2", label: "Tools", color: "#123456", description: "", order: 1 },
    ]);
    expect(normalized.projects["github:octo/a"]).toEqual(
      entry({
        pillarIds: ["p", "q"],
        resources: [resource({ label: "Site", url: "https://a.test", provider: "host", notes: "n", sourceKey: null, evidence: "found" })],
      }),
    );
  });

  it("keeps an entry whose key names an object member", () => {
    const stored = (notes: string) =>
      `{"__proto__":{"categoryId":null,"tagIds":[],"roleId":null,"priority":null,"pillarIds":[],"notes":"${notes}","resources":[]}}`;
    const normalized = normalizeMetadataStore(store({ projects: JSON.parse(stored(" kept ")) }));
    expect(JSON.stringify(normalized.projects)).toBe(stored("kept"));
  });
});

describe("metadataSearchWords", () => {
  it("lists labels (empty for a missing one), priority, notes and resource words", () => {
    const text = metadataSearchWords(
      store({
        categories: [definition("c", "Apps")],
        tags: [definition("t", "Web")],
        roles: [definition("r", "Lead")],
        pillars: [definition("p", "Growth")],
      }),
    );
    const words = text(
      entry({
        categoryId: "c",
        roleId: "r",
        tagIds: ["t", "gone"],
        pillarIds: ["p"],
        priority: 2,
        notes: "Ship It",
        resources: [resource({ label: "Docs", provider: "Pages", kind: "documentation", environment: "staging", url: "https://Docs.test", notes: "N" })],
      }),
    );
    expect(words.join(" ")).toBe("Apps Lead Web  Growth priority 2 Ship It Docs Pages documentation staging https://Docs.test N");
  });
});

describe("the empty organization document", () => {
  it("cannot be changed by a view that forgot to copy it", () => {
    expect(() => emptyMetadataStore.tags.push(definition("t", "x"))).toThrow(TypeError);
    expect(emptyMetadataStore.tags).toEqual([]);
  });
});
