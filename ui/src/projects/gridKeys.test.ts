import { describe, expect, it } from "vitest";
import { gridMove, pageRows, rowInPlace, settleSpot, type GridHere, type GridMove } from "./gridKeys";

const press = (key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
  key,
  ctrl: mods.ctrl ?? false,
  shift: mods.shift ?? false,
  alt: mods.alt ?? false,
});
// A body row with controls in columns 0 (details), 1 (checkbox), 2 (three in the project cell), 9 (two actions).
const ROW = [0, 1, 2, 2, 2, 9, 9];
const here = (row: number, control: number, columns: readonly number[] = ROW, keeps: readonly boolean[] = []): GridHere => ({ row, control, columns, keeps });
// A header: the select-all checkbox and its column's resize handle, then a sort label and its handle.
const HEADER = [1, 1, 2, 2];
const HANDLES = [false, true, false, true];
const toRow = (row: number, column: number | null, rank = 0): GridMove => ({ kind: "row", target: { row, column, rank } });
const toControl = (control: number): GridMove => ({ kind: "control", control });
const NONE: GridMove = { kind: "none" };

// 1,200 body rows and the header; a page crosses 8 rows.
describe("gridMove", () => {
  it.each<[string, ReturnType<typeof press>, GridHere, GridMove | null]>([
    ["Down from a row to the next row", press("ArrowDown"), here(5, -1), toRow(6, null)],
    ["Up from a row to the one above", press("ArrowUp"), here(5, -1), toRow(4, null)],
    ["Up from the first row reaches the header", press("ArrowUp"), here(1, -1), toRow(0, null)],
    ["Up in the header does nothing", press("ArrowUp"), here(0, 2, [1, 2, 2]), NONE],
    ["Down from the last row does nothing", press("ArrowDown"), here(1200, -1), NONE],
    ["Down from a checkbox keeps its column", press("ArrowDown"), here(5, 1), toRow(6, 1)],
    ["Down from the third control of the project cell keeps its rank there", press("ArrowDown"), here(5, 4), toRow(6, 2, 2)],
    ["Page Down crosses a page", press("PageDown"), here(5, -1), toRow(13, null)],
    ["Page Down stops at the last row", press("PageDown"), here(1196, -1), toRow(1200, null)],
    ["Page Down on the last row does nothing", press("PageDown"), here(1200, -1), NONE],
    ["Page Down from the header goes to the first row", press("PageDown"), here(0, 0, [1]), toRow(1, 1)],
    ["Page Up stops at the first row, not the header", press("PageUp"), here(5, -1), toRow(1, null)],
    ["Page Up on the first row does nothing", press("PageUp"), here(1, -1), NONE],
    ["Home on a row goes to the first row", press("Home"), here(700, -1), toRow(1, null)],
    ["End on a row goes to the last row", press("End"), here(7, -1), toRow(1200, null)],
    ["Home on a control goes to the row's first control", press("Home"), here(7, 4), toControl(0)],
    ["End on a control goes to the row's last control", press("End"), here(7, 2), toControl(6)],
    ["Ctrl+End on a control goes to the last row, same column", press("End", { ctrl: true }), here(7, 1), toRow(1200, 1)],
    ["Ctrl+Home on a control goes to the first row, same column", press("Home", { ctrl: true }), here(700, 6), toRow(1, 9, 1)],
    ["Right from a row enters its first control", press("ArrowRight"), here(3, -1), toControl(0)],
    ["Right moves to the next control", press("ArrowRight"), here(3, 2), toControl(3)],
    ["Right on the last control does nothing", press("ArrowRight"), here(3, 6), NONE],
    ["Left from the first control goes back to the row", press("ArrowLeft"), here(3, 0), toControl(-1)],
    ["Left on the row itself does nothing", press("ArrowLeft"), here(3, -1), NONE],
    ["Left in the header stops at its first control", press("ArrowLeft"), here(0, 0, [1, 2, 2]), NONE],
    ["Right in a row without controls does nothing", press("ArrowRight"), here(3, -1, []), NONE],
    ["Left and Right on a resize handle are the handle's", press("ArrowRight"), here(0, 1, HEADER, HANDLES), null],
    ["Ctrl+Right moves on from a resize handle", press("ArrowRight", { ctrl: true }), here(0, 1, HEADER, HANDLES), toControl(2)],
    ["Right passes over the resize handles", press("ArrowRight"), here(0, 0, HEADER, HANDLES), toControl(2)],
    ["Left passes over them too", press("ArrowLeft"), here(0, 2, HEADER, HANDLES), toControl(0)],
    ["Ctrl+Right steps onto a resize handle", press("ArrowRight", { ctrl: true }), here(0, 0, HEADER, HANDLES), toControl(1)],
    ["Right past the last label does nothing", press("ArrowRight"), here(0, 2, HEADER, HANDLES), NONE],
    ["End goes to the last control that is not a handle", press("End"), here(0, 0, HEADER, HANDLES), toControl(2)],
    ["Shift leaves the key alone", press("ArrowDown", { shift: true }), here(5, -1), null],
    ["Alt leaves the key alone", press("ArrowDown", { alt: true }), here(5, -1), null],
    ["Tab is not the table's", press("Tab"), here(5, -1), null],
    ["Enter is not the table's", press("Enter"), here(5, -1), null],
  ])("%s", (_name, key, spot, move) => {
    expect(gridMove(key, spot, 1201, 8)).toEqual(move);
  });

  it("in a table without body rows only the header moves", () => {
    expect(gridMove(press("ArrowDown"), here(0, 1, [1, 2, 2]), 1, 8)).toEqual(NONE);
    expect(gridMove(press("End"), here(0, 1, [1, 2, 2]), 1, 8)).toEqual(toControl(2));
    expect(gridMove(press("Home", { ctrl: true }), here(0, 1, [1, 2, 2]), 1, 8)).toEqual(NONE);
  });
});

describe("settleSpot", () => {
  it.each([
    ["the row itself", { row: 4, column: null, rank: 0 }, ROW, -1],
    ["the same column", { row: 4, column: 1, rank: 0 }, ROW, 1],
    ["the same rank in the column", { row: 4, column: 2, rank: 1 }, ROW, 3],
    ["the column's last control when it has fewer", { row: 4, column: 2, rank: 5 }, ROW, 4],
    ["the row where the column has no control", { row: 4, column: 5, rank: 0 }, ROW, -1],
    ["the header's first control for a row itself", { row: 0, column: null, rank: 0 }, [1, 2, 3], 0],
    ["the header's first control where the column has none there", { row: 0, column: 7, rank: 0 }, [1, 2, 3], 0],
    ["nothing in an empty header", { row: 0, column: null, rank: 0 }, [], -1],
  ])("%s", (_name, target, columns, control) => {
    expect(settleSpot(target, columns)).toBe(control);
  });

  it.each([
    ["the column's label, not its handle", { row: 0, column: 2, rank: 0 }, 3],
    ["the header's entry where the column has only a handle", { row: 0, column: 0, rank: 0 }, 1],
  ])("in a header with resize handles: %s", (_name, target, control) => {
    // A details column with only its handle, then the select-all checkbox and a sort label with theirs.
    expect(settleSpot(target, [0, 1, 1, 2, 2], 1, [true, false, true, false, true])).toBe(control);
  });

  it("takes the header's given entry for a row itself, and the first control where it has none", () => {
    expect(settleSpot({ row: 0, column: null, rank: 0 }, [0, 1, 1, 2], 1)).toBe(1);
    expect(settleSpot({ row: 0, column: null, rank: 0 }, [0, 1], 5)).toBe(0);
    expect(settleSpot({ row: 3, column: null, rank: 0 }, [0, 1], 1)).toBe(-1);
  });
});

it.each([
  [600, 40, 60, 8],
  [536, 40, 62, 7],
  [100, 40, 60, 1],
  [600, 40, 0, 1],
])("pageRows(%i, %i, %i) is %i", (viewport, header, row, rows) => {
  expect(pageRows(viewport, header, row)).toBe(rows);
});

describe("rowInPlace", () => {
  it.each([
    ["the next row still there", ["a", "b", "c", "d"], ["a", "d"], "b", "d"],
    ["the previous one after the last", ["a", "b", "c"], ["a", "b"], "c", "b"],
    ["the nearest before when all after left", ["a", "b", "c", "d"], ["a", "c"], "d", "c"],
    ["the next in the old order, though sorted anew", ["a", "b", "c"], ["c", "a"], "b", "c"],
    ["none when every row left", ["a", "b"], [], "a", null],
    ["the first row for a row it never had", ["a", "b"], ["b"], "x", "b"],
  ])("%s", (_, before, after, gone, expected) => {
    expect(rowInPlace(before, after, gone)).toBe(expected);
  });
});
