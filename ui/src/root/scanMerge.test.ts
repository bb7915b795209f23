import { describe, expect, it } from "vitest";
import { mergeScanDelta } from "./scanMerge";
import { entry, scanResult } from "./testing";

describe("mergeScanDelta", () => {
  const scan = scanResult("r1", [entry("main", "alpha"), entry("main", "Beta"), entry("side", "zeta")], ["main", "side"]);

  it("replaces upserts, drops removals case-insensitively and keeps the scan's order", () => {
    const merged = mergeScanDelta(scan, {
      upserts: [entry("main", "beta", { isGit: true }), entry("side", "eta"), entry("main", "gamma"), entry("ghost", "aaa")],
      removed: [{ rootId: "main", folder: "ALPHA" }],
      revision: "r2",
    });
    expect(merged.entries.map((e) => `${e.rootId}/${e.folder}`)).toStrictEqual([
      "main/beta",
      "main/gamma",
      "side/eta",
      "side/zeta",
      "ghost/aaa",
    ]);
    expect(merged.entries[0].isGit).toBe(true);
    expect(merged.revision).toBe("r2");
    expect(merged.roots).toBe(scan.roots);
    expect(scan.entries).toHaveLength(3);
  });
});
