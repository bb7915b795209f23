import { describe, expect, it } from "vitest";
import { emptyMetadataFilters, type MetadataFilters } from "../projects/tableModel";
import type { MetadataStore } from "../shell/records";
import { emptyMetadataEntry, emptyMetadataStore } from "./metadata";
import { activeFilterChips, filterCounts, selectSummary } from "./filters";

describe("filterCounts", () => {
  it("counts each entry once per option and the entries without a value", () => {
    const counts = filterCounts([
      { ...emptyMetadataEntry, categoryId: "c", tagIds: ["t", "t", "u"], priority: 5 },
      { ...emptyMetadataEntry, categoryId: "c", pillarIds: ["p"] },
      emptyMetadataEntry,
    ]);
    expect(Object.fromEntries(counts.categories)).toEqual({ c: 2, __uncategorized__: 1 });
    expect(Object.fromEntries(counts.tags)).toEqual({ t: 1, u: 1, __untagged__: 2 });
    expect(Object.fromEntries(counts.roles)).toEqual({ __no_role__: 3 });
    expect(Object.fromEntries(counts.pillars)).toEqual({ p: 1, __no_pillar__: 2 });
    expect(Object.fromEntries(counts.priorities)).toEqual({ 5: 1, 0: 2 });
  });
});

describe("filter wording", () => {
  it.each([
    [[], ""],
    [["Tools", "Apps"], "Tools, Apps"],
    [["a", "b", "c"], "3 selected"],
  ])("a closed select with %j reads %j", (labels, text) => {
    expect(selectSummary(labels)).toBe(text);
  });

  it("makes chips in field order, naming markers and unknown ids", () => {
    const store: MetadataStore = {
      ...emptyMetadataStore,
      tags: [{ id: "tag-1", label: "cli", color: "#199e70", description: "", order: 0 }],
    };
    const filters: MetadataFilters = {
      ...emptyMetadataFilters,
      pillarIds: ["__no_pillar__"],
      priorities: [0, 4],
      tagIds: ["tag-1", "gone"],
      categoryIds: ["__uncategorized__"],
      roleIds: ["__no_role__"],
    };
    const chips = activeFilterChips(filters, store);
    expect(chips.map((chip) => chip.label)).toEqual([
      "Category: Uncategorized",
      "Tag: cli",
      "Tag: gone",
      "Role: No role",
      "No priority",
      "Priority 4",
      "Pillar: No pillar",
    ]);
    expect(chips[1].color).toBe("#199e70");
    expect(chips[1].without.tagIds).toEqual(["gone"]);
    expect(chips[5].without.priorities).toEqual([0]);
  });
});
