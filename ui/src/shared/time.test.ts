import { describe, expect, it } from "vitest";
import { compareTimes, toMillis } from "./time";

describe("toMillis", () => {
  it.each([
    ["seconds below the limit", 1_700_000_000, 1_700_000_000_000],
    ["the limit itself as milliseconds", 10_000_000_000, 10_000_000_000],
    ["milliseconds", 1_700_000_000_123, 1_700_000_000_123],
    ["an ISO text", "2024-01-02T03:04:05Z", Date.UTC(2024, 0, 2, 3, 4, 5)],
    ["the empty text of a repository never pushed", "", null],
    ["blanks", "  ", null],
    ["a text that is no date", "yesterday-ish", null],
    ["null", null, null],
    ["a negative number", -5, null],
    ["NaN", Number.NaN, null],
  ])("%s", (_label, stamp, millis) => {
    expect(toMillis(stamp)).toBe(millis);
  });
});

describe("compareTimes", () => {
  it("sorts no time before every real time and compares seconds with milliseconds", () => {
    const stamps = ["2024-03-01T00:00:00Z", "", 1_700_000_000, null, 1_600_000_000_000];
    expect([...stamps].sort(compareTimes)).toEqual(["", null, 1_600_000_000_000, 1_700_000_000, "2024-03-01T00:00:00Z"]);
  });
});
