import { describe, expect, it } from "vitest";
import {
  clampColumnWidth,
  columnById,
  effectiveColumnWidth,
  keyResizeWidth,
  TABLE_COLUMNS,
  tableWidth,
  visibleColumns,
} from "./columns";

describe("column widths", () => {
  it.each([
    ["project", 2000, 900],
    ["project", 10, 300],
    ["language", 120.5, 121],
    ["language", 120.49, 120],
    ["stars", 75, 75],
  ] as const)("%s asked for %d gets %d", (id, asked, width) => {
    expect(clampColumnWidth(columnById(id), asked)).toBe(width);
  });

  it("uses the stored width within the column's limits, else the default", () => {
    const language = columnById("language");
    expect(effectiveColumnWidth(language, {})).toBe(130);
    expect(effectiveColumnWidth(language, { language: 200 })).toBe(200);
    // A width stored within the layout's wider bounds still obeys this column's own limits.
    expect(effectiveColumnWidth(language, { language: 44 })).toBe(90);
    expect(effectiveColumnWidth(language, { language: Number.NaN })).toBe(130);
  });

  it("moves by ten pixels on the arrow keys and keeps a column at its limit", () => {
    const language = columnById("language");
    expect(keyResizeWidth(language, 130, "ArrowLeft")).toBe(120);
    expect(keyResizeWidth(language, 130, "ArrowRight")).toBe(140);
    expect(keyResizeWidth(language, 90, "ArrowLeft")).toBe(90);
    expect(keyResizeWidth(language, 255, "ArrowRight")).toBe(260);
    expect(keyResizeWidth(language, 130, "Enter")).toBeNull();
  });
});

describe("visible columns", () => {
  it("follow the layout's order and never hide a required column", () => {
    const order = ["pushed", "project", "details", "selection", "language", "actions", "unknown"];
    const shown = visibleColumns(order, ["language", "project", "actions"]).map((entry) => entry.id);
    expect(shown).toEqual(["pushed", "project", "details", "selection", "actions"]);
  });

  it("sum their effective widths into the table's width", () => {
    expect(tableWidth(TABLE_COLUMNS, {})).toBe(42 + 42 + 520 + 130 + 190 + 90 + 75 + 95 + 95 + 190);
    expect(tableWidth(visibleColumns(["details", "project"], []), { project: 1000 })).toBe(42 + 900);
  });
});
