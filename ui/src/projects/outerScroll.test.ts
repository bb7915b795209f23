import { describe, expect, it } from "vitest";
import { revealDistance, wheelForColumn, wheelPixels } from "./outerScroll";

const view = { top: 100, bottom: 600 };

describe("revealDistance", () => {
  it.each([
    ["in sight", { top: 200, bottom: 550 }, 0],
    ["below the fold", { top: 592, bottom: 1128 }, 492],
    ["partly below, its top in sight", { top: 300, bottom: 836 }, 200],
    ["taller than the view: its top comes first", { top: 300, bottom: 1300 }, 200],
    ["taller than the view, top already at the view's top", { top: 100, bottom: 1300 }, 0],
    ["scrolled past its top", { top: 40, bottom: 576 }, -60],
    ["scrolled past, taller than the view", { top: -200, bottom: 900 }, -300],
  ])("%s", (_name, table, distance) => {
    expect(revealDistance(table, view)).toBe(distance);
  });
});

describe("wheelForColumn", () => {
  it.each([
    ["down while the table lies below", 100, { top: 592, bottom: 1128 }, 100],
    ["down, the last bit of the way", 100, { top: 130, bottom: 640 }, 30],
    ["up while the table lies below: the rows' own scroll", -100, { top: 592, bottom: 1128 }, 0],
    ["down once the table is in sight: the rows' own scroll", 100, { top: 200, bottom: 550 }, 0],
    ["up while its top is above the view", -100, { top: 40, bottom: 576 }, -60],
    ["down while its top is above the view", 100, { top: 40, bottom: 576 }, 0],
    ["no delta", 0, { top: 592, bottom: 1128 }, 0],
  ])("%s", (_name, delta, table, taken) => {
    expect(wheelForColumn(delta, table, view)).toBe(taken);
  });
});

it("wheelPixels reads lines and pages", () => {
  expect(wheelPixels(3, 0, 16, 500)).toBe(3);
  expect(wheelPixels(3, 1, 16, 500)).toBe(48);
  expect(wheelPixels(-1, 2, 16, 500)).toBe(-500);
});
