import { describe, expect, it } from "vitest";
import { covers, drawPlan, parkedKeys, rowKeys, rowOffsets, rowRange, type DrawItem } from "./virtualList";

// 100 rows of 50 px: 5,000 px in all.
const offsets = rowOffsets(100, () => 50);
const drawnRows = (items: DrawItem[]) => items.flatMap((item) => (item.kind === "row" ? [item.index] : []));
const drawnHeight = (items: DrawItem[]) => items.reduce((sum, item) => sum + (item.kind === "gap" ? item.height : 50), 0);

describe("rowRange", () => {
  it.each([
    ["at the top: the viewport and the margin below", 0, 500, 100, { start: 0, end: 12 }],
    ["mid-way: the margin on both sides", 1000, 500, 100, { start: 18, end: 32 }],
    ["a row cut by the edge counts", 1025, 500, 0, { start: 20, end: 31 }],
    ["at the bottom", 4500, 500, 100, { start: 88, end: 100 }],
    ["past the end, as before the browser clamps a shrunk list", 9000, 500, 100, { start: 88, end: 100 }],
    ["a viewport taller than all rows", 0, 8000, 100, { start: 0, end: 100 }],
  ])("%s", (_, scrollTop, viewport, overscan, expected) => {
    expect(rowRange(offsets, scrollTop, viewport, overscan)).toStrictEqual(expected);
  });

  it("keeps the drawn range while it covers the viewport and half the margin, then moves it", () => {
    const current = rowRange(offsets, 1000, 500, 200);
    expect(current).toStrictEqual({ start: 16, end: 34 });
    expect(rowRange(offsets, 1090, 500, 200, current)).toBe(current);
    expect(rowRange(offsets, 1200, 500, 200, current)).toStrictEqual({ start: 20, end: 38 });
    // Rows gone from the list: the old range no longer applies.
    expect(rowRange(rowOffsets(20, () => 50), 1000, 500, 200, current)).toStrictEqual({ start: 6, end: 20 });
  });

  it("draws ahead in the direction of a fast scroll", () => {
    // 1,000 px down since the last scroll: that much more below, nothing more above.
    expect(rowRange(offsets, 1000, 500, 100, null, 1000)).toStrictEqual({ start: 18, end: 52 });
    expect(rowRange(offsets, 3000, 500, 100, null, -1000)).toStrictEqual({ start: 38, end: 72 });
    // A range that covers the viewport but not the lead is replaced.
    const current = rowRange(offsets, 1000, 500, 100);
    expect(rowRange(offsets, 1000, 500, 100, current, 1000)).not.toBe(current);
  });

  it("follows the measured heights of uneven rows", () => {
    const uneven = rowOffsets(10, (index) => (index === 0 ? 400 : 40));
    expect(rowRange(uneven, 390, 100, 0)).toStrictEqual({ start: 0, end: 4 });
    expect(rowRange(uneven, 400, 100, 0)).toStrictEqual({ start: 1, end: 4 });
  });

  it("draws nothing for an empty list", () => {
    expect(rowRange(rowOffsets(0, () => 50), 300, 500, 100)).toStrictEqual({ start: 0, end: 0 });
  });
});

describe("drawPlan", () => {
  it("stands in for the rows above and below the range with their height", () => {
    const plan = drawPlan(offsets, { start: 10, end: 13 });
    expect(plan).toStrictEqual([
      { kind: "gap", from: 0, height: 500 },
      { kind: "row", index: 10 },
      { kind: "row", index: 11 },
      { kind: "row", index: 12 },
      { kind: "gap", from: 13, height: 4350 },
    ]);
  });

  it("keeps a row outside the range in its place, between gaps that still add up to every row", () => {
    const below = drawPlan(offsets, { start: 0, end: 2 }, [50]);
    expect(drawnRows(below)).toStrictEqual([0, 1, 50]);
    expect(below.filter((item) => item.kind === "gap")).toStrictEqual([
      { kind: "gap", from: 2, height: 2400 },
      { kind: "gap", from: 51, height: 2450 },
    ]);
    const above = drawPlan(offsets, { start: 98, end: 100 }, [3]);
    expect(drawnRows(above)).toStrictEqual([3, 98, 99]);
    expect(drawnHeight(above)).toBe(5000);
    // A kept row inside the range, or no longer in the list, adds nothing.
    expect(drawPlan(offsets, { start: 0, end: 2 }, [1, -1, 100])).toStrictEqual(drawPlan(offsets, { start: 0, end: 2 }));
  });
});

describe("rowKeys", () => {
  const previous = new Map([
    ["a", "k1"],
    ["b", "k2"],
    ["c", "k3"],
  ]);
  it.each([
    ["rows still drawn keep their keys, in any order", ["c", "a"], () => true, [["c", "k3"], ["a", "k1"]]],
    ["new rows take the keys of rows that left, in order", ["b", "x", "y"], () => true, [["b", "k2"], ["x", "k1"], ["y", "k3"]]],
    ["beyond the keys set free, new keys", ["x", "y", "z", "w"], () => true, [["x", "k1"], ["y", "k2"], ["z", "k3"], ["w", "new1"]]],
    ["a row that may not pass its key on keeps it out of use", ["x", "y"], (id: string) => id !== "a", [["x", "k2"], ["y", "k3"]]],
    ["nothing passes on where no row may", ["x"], () => false, [["x", "new1"]]],
  ])("%s", (_, drawn, reusable, expected) => {
    let made = 0;
    expect([...rowKeys(previous, drawn, reusable, () => `new${(made += 1)}`)]).toStrictEqual(expected);
  });
});

describe("parkedKeys", () => {
  const previous = new Map([
    ["a", "k1"],
    ["b", "k2"],
    ["c", "k3"],
  ]);
  it.each([
    ["rows left out keep the keys no drawn row took", new Map([["x", "k1"]]), () => true, [["b", "k2"], ["c", "k3"]]],
    ["rows still drawn are not parked", new Map([["b", "k2"], ["x", "k1"]]), () => true, [["c", "k3"]]],
    ["a row that may not pass its key on is not kept", new Map([["x", "k2"]]), (id: string) => id !== "c", [["a", "k1"]]],
    ["all keys taken: nothing parked", new Map([["x", "k1"], ["y", "k2"], ["z", "k3"]]), () => true, []],
  ])("%s", (_, keys, reusable, expected) => {
    expect([...parkedKeys(previous, keys, reusable)]).toStrictEqual(expected);
  });
});

describe("covers", () => {
  it.each([
    ["the range around the viewport", { start: 16, end: 34 }, 1000, 500, true],
    ["a scroll within the margin", { start: 16, end: 34 }, 1190, 500, true],
    ["a scroll past the drawn rows' end", { start: 16, end: 34 }, 1250, 500, false],
    ["a jump far away, as a dragged thumb makes", { start: 16, end: 34 }, 4000, 500, false],
    ["a jump back above the drawn rows", { start: 16, end: 34 }, 700, 500, false],
    ["past the end, clamped as the browser does", { start: 88, end: 100 }, 9000, 500, true],
    ["nothing drawn yet", null, 0, 500, false],
  ])("%s", (_, range, scrollTop, viewport, expected) => {
    expect(covers(offsets, range, scrollTop, viewport)).toBe(expected);
  });

  it("an empty table is always covered", () => {
    expect(covers(rowOffsets(0, () => 50), null, 0, 500)).toBe(true);
  });
});
