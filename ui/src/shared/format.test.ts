import { describe, expect, it } from "vitest";
import { formatBytes, formatCount, formatKilobytes, relativeTime } from "./format";

describe("formatBytes and formatKilobytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [10_239, "10 KB"],
    [10_240, "10 KB"],
    [1_048_575, "1.0 MB"],
    [1_048_576, "1.0 MB"],
    [5 * 1024 ** 3, "5.00 GB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [0, "0 KB"],
    [1023, "1023 KB"],
    [1024, "1.0 MB"],
    [1536, "1.5 MB"],
    [1024 * 1024, "1.00 GB"],
  ])("%d kilobytes is %s", (kilobytes, text) => {
    expect(formatKilobytes(kilobytes)).toBe(text);
  });
});

describe("formatCount", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1,000"],
    [9999, "9,999"],
    [10_000, "10.0K"],
    [999_999, "1000.0K"],
    [1_000_000, "1.0M"],
    [2_345_678, "2.3M"],
  ])("%d is %s", (value, text) => {
    expect(formatCount(value)).toBe(text);
  });
});

describe("relativeTime", () => {
  const now = Date.UTC(2026, 5, 1, 12, 0, 0);
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  const day = 86_400;

  it.each([
    ["30 seconds", ago(30), "1m ago"],
    ["a future time", ago(-7200), "1m ago"],
    ["59 minutes", ago(59 * 60 + 59), "59m ago"],
    ["one hour", ago(3600), "1h ago"],
    ["23 hours", ago(23 * 3600 + 3599), "23h ago"],
    ["29 days", ago(29 * day), "29d ago"],
    ["30 days", ago(30 * day), "1mo ago"],
    ["364 days", ago(364 * day), "12mo ago"],
    ["365 days", ago(365 * day), "1.0y ago"],
    ["548 days", ago(548 * day), "1.5y ago"],
  ])("%s ago", (_label, time, text) => {
    expect(relativeTime(time, now)).toBe(text);
  });

  it("reads numbers by the seconds-or-milliseconds rule", () => {
    expect(relativeTime((now - 2 * 3600 * 1000) / 1000, now)).toBe("2h ago");
    expect(relativeTime(now - 2 * 3600 * 1000, now)).toBe("2h ago");
  });

  it.each([
    ["no time", null],
    ["a repository never pushed", ""],
    ["a text that is no date", "soon"],
  ])("shows a dash for %s", (_label, time) => {
    expect(relativeTime(time, now)).toBe("—");
  });
});
