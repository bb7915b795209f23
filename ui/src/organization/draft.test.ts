import { describe, expect, it } from "vitest";
import { nextPreserved } from "./draft";

describe("preserved draft", () => {
  it.each([
    [false, true, true, false, true], // shown read-only
    [true, true, false, false, true], // storage writable again: still preserved
    [true, false, false, false, false], // closed
    [true, true, false, true, false], // selection changed
    [false, true, false, false, false],
  ])("previous %s, open %s, read-only %s, reset %s gives %s", (previous, open, readOnly, reset, expected) => {
    expect(nextPreserved(previous, open, readOnly, reset)).toBe(expected);
  });
});
