import { describe, expect, it } from "vitest";
import type { MetadataDefinition, MetadataStore } from "../shell/records";
import { emptyMetadataEntry, emptyMetadataStore } from "./metadata";
import { addDefinition, moveDefinition, newDefinitionName, removeDefinition, validateTaxonomy } from "./taxonomy";

function definition(id: string, label: string, color = "#3987e5"): MetadataDefinition {
  return { id, label, color, description: "", order: 0 };
}

function store(extra: Partial<MetadataStore>): MetadataStore {
  return { ...structuredClone(emptyMetadataStore), ...extra };
}

describe("validateTaxonomy", () => {
  it.each([
    [{ categories: [definition("a", "Tools"), definition("b", " tools ")] }, "Categories contain duplicate name “tools”"],
    [{ tags: [definition("a", "  ")] }, "tag names cannot be empty"],
    [{ roles: [definition("a", " Lead ", "#12345")] }, "Lead must use a six-digit color"],
    [{ pillars: [definition("a", "Ops", "#ABCDEF")] }, null],
    // Lists are checked in order: the category problem wins over the tag problem.
    [{ tags: [definition("a", "")], categories: [definition("b", "X", "red")] }, "X must use a six-digit color"],
    [{ categories: [definition("a", "Same")], tags: [definition("b", "same")] }, null],
  ])("%j gives %j", (lists, message) => {
    expect(validateTaxonomy(store(lists))).toBe(message);
  });
});

describe("definition edits", () => {
  it("removing a definition clears it from every entry", () => {
    const before = store({
      tags: [definition("tag-1", "cli"), definition("tag-2", "web")],
      categories: [definition("category-1", "Tools")],
      projects: {
        a: { ...emptyMetadataEntry, categoryId: "category-1", tagIds: ["tag-1", "tag-2"] },
        b: { ...emptyMetadataEntry, tagIds: ["tag-1"] },
      },
    });
    const afterTag = removeDefinition(before, "tags", "tag-1");
    expect(afterTag.tags.map((item) => item.id)).toEqual(["tag-2"]);
    expect([afterTag.projects.a.tagIds, afterTag.projects.b.tagIds]).toEqual([["tag-2"], []]);
    expect(afterTag.projects.a.categoryId).toBe("category-1");
    expect(removeDefinition(before, "categories", "category-1").projects.a.categoryId).toBeNull();
    expect(before.projects.a.tagIds).toEqual(["tag-1", "tag-2"]);
  });

  it("names new definitions with the first free number, ignoring case", () => {
    expect(newDefinitionName(store({}), "categories")).toBe("New category");
    const taken = store({ categories: [definition("a", "new category"), definition("b", "New category 2")] });
    expect(newDefinitionName(taken, "categories")).toBe("New category 3");
    const added = addDefinition(taken, "categories", () => "u");
    expect(added.categories[2]).toMatchObject({ id: "category-u", label: "New category 3", order: 2 });
  });

  it("moves a definition by one place and ignores moves past either end", () => {
    const list = store({ roles: [definition("a", "A"), definition("b", "B")] });
    expect(moveDefinition(list, "roles", 1, -1).roles.map((item) => item.id)).toEqual(["b", "a"]);
    expect(moveDefinition(list, "roles", 1, 1)).toBe(list);
  });
});
