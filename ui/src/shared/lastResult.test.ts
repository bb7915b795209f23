import { describe, expect, it } from "vitest";
import { byRow } from "./lastResult";

describe("byRow", () => {
  it("computes a row again only when its object or the other arguments change", () => {
    const computed: string[] = [];
    const lengths = byRow((row: { id: string; name: string }, suffix: string) => {
      computed.push(row.id);
      return `${row.name}${suffix}`.length;
    });
    const a = { id: "a", name: "alpha" };
    const b = { id: "b", name: "be" };
    expect([...lengths([a, b], "!")]).toStrictEqual([["a", 6], ["b", 3]]);
    // A rebuilt list that keeps a's object and brings a new b.
    const newB = { id: "b", name: "beta" };
    expect([...lengths([a, newB], "!")]).toStrictEqual([["a", 6], ["b", 5]]);
    expect(computed).toStrictEqual(["a", "b", "b"]);
    // Other arguments start over; the same list and arguments answer the same map.
    const rows = [a, newB];
    const again = lengths(rows, "??");
    expect([...again]).toStrictEqual([["a", 7], ["b", 6]]);
    expect(lengths(rows, "??")).toBe(again);
    expect(computed).toStrictEqual(["a", "b", "b", "a", "b"]);
  });
});
