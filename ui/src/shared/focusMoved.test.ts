import { describe, expect, it } from "vitest";
import { movedByKey, nextLastKey } from "./focusMoved";

describe("a focus moved by the user's keys", () => {
  it.each([
    ["Tab", true],
    ["ArrowDown", true],
    ["End", true],
    ["a", true],
    ["Enter", false],
    [" ", false],
    ["Escape", false],
    [null, false],
  ])("after %j: %s", (last, moved) => {
    expect(movedByKey(last)).toBe(moved);
  });

  it.each([
    [null, "Tab", "Tab"],
    ["Enter", "Shift", "Enter"],
    ["Tab", "Control", "Tab"],
    ["Tab", "Enter", "Enter"],
    ["Escape", "Tab", "Tab"],
  ])("after %j, %j leaves %j as the last key", (last, key, next) => {
    expect(nextLastKey(last, key)).toBe(next);
  });
});
