import { describe, expect, it } from "vitest";
import { isSpoken, progressText } from "./runProgress";

const spoken = (total: number) => Array.from({ length: total }, (_, index) => index + 1).filter((position) => isSpoken({ position, total }));

describe("a run's progress", () => {
  it("reads as the position of the project worked on", () => {
    expect(progressText({ position: 28, total: 1000 })).toBe("28 of 1000");
  });

  it.each([
    [1, [1]],
    [2, [1, 2]],
    [10, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    [25, [1, 3, 5, 8, 10, 13, 15, 18, 20, 23, 25]],
    [1000, [1, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000]],
  ])("of %i projects is said aloud at %j", (total, positions) => {
    expect(spoken(total)).toEqual(positions);
  });

  it("is said aloud at most a dozen times, however long the run", () => {
    for (const total of [11, 99, 1001, 2303, 100_000]) expect(spoken(total).length).toBeLessThanOrEqual(12);
  });
});
