// Labels and resource words from the organization document are names: wherever the page draws
// them, a line break shows escaped, as a root label's does, never as a break or a blank.
import { describe, expect, it } from "vitest";
import { metadataLines } from "../drawer/drawer";
import { metadataTooltip, organizationChips } from "../projects/cells";
import { emptyMetadataFilters } from "../projects/tableModel";
import { topDistribution } from "../statistics/statistics";
import { activeFilterChips } from "./filters";
import { emptyMetadataEntry, emptyMetadataStore } from "./metadata";

const label = "two\nlines";
const shown = "two\\u{000A}lines";
const definition = { id: "t", label, color: "#3987e5", description: "", order: 0 };
const store = { ...emptyMetadataStore, categories: [{ ...definition, id: "c" }], tags: [definition] };
const entry = { ...structuredClone(emptyMetadataEntry), categoryId: "c", tagIds: ["t"] };

describe("an organization label drawn", () => {
  it.each([
    ["on a row's tag chip", () => organizationChips(entry, store, emptyMetadataFilters, "hint").tags[0].label],
    ["on a row's category chip and its name", () => organizationChips(entry, store, emptyMetadataFilters, "hint").category!.ariaLabel],
    ["in the organization button's tooltip", () => metadataTooltip(entry, store, true, false)],
    ["on an active filter's chip", () => activeFilterChips({ ...emptyMetadataFilters, tagIds: ["t"] }, store)[0].label],
    ["in the drawer's metadata lines", () => metadataLines(store, entry).find((line) => line.label === "Tags")!.value],
    ["in a statistics slice", () => topDistribution(new Map([["t", 1]]), 8, new Map([["t", definition]]))[0].label],
  ])("%s shows its line break escaped", (_case, drawn) => {
    const text = drawn();
    expect(text).toContain(shown);
    expect(text).not.toContain("\n");
  });
});
