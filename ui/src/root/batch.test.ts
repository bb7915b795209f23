import { describe, expect, it } from "vitest";
import { runBatch, summarizeBatch } from "./batch";

/// A task whose calls stay pending until the test settles them, recording how many run at once.
function controlledTask() {
  const pending = new Map<string, { resolve: () => void; reject: (error: unknown) => void }>();
  let running = 0;
  let peak = 0;
  const task = (item: string) =>
    new Promise<void>((resolve, reject) => {
      running += 1;
      peak = Math.max(peak, running);
      const done = () => (running -= 1);
      pending.set(item, {
        resolve: () => (done(), resolve()),
        reject: (error) => (done(), reject(error)),
      });
    });
  return { task, pending, peak: () => peak };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("runBatch", () => {
  it("keeps at most the limit running, takes items in order and reports in completion order", async () => {
    const { task, pending, peak } = controlledTask();
    const outcome = runBatch(["a", "b", "c", "d"], task, 2);
    await flush();
    expect([...pending.keys()]).toStrictEqual(["a", "b"]);
    pending.get("b")!.reject("refused");
    await flush();
    expect([...pending.keys()]).toStrictEqual(["a", "b", "c"]);
    pending.get("c")!.resolve();
    await flush();
    pending.get("d")!.resolve();
    pending.get("a")!.resolve();
    expect(await outcome).toStrictEqual({ ok: ["c", "d", "a"], failed: [{ name: "b", error: "refused" }] });
    expect(peak()).toBe(2);
  });

  it("runs one at a time with limit 1 and answers an empty list at once", async () => {
    const { task, pending, peak } = controlledTask();
    const outcome = runBatch(["x", "y"], task, 1);
    await flush();
    expect([...pending.keys()]).toStrictEqual(["x"]);
    pending.get("x")!.resolve();
    await flush();
    pending.get("y")!.resolve();
    expect(await outcome).toStrictEqual({ ok: ["x", "y"], failed: [] });
    expect(peak()).toBe(1);
    expect(await runBatch([], task)).toStrictEqual({ ok: [], failed: [] });
  });

  it("turns an error object into its message", async () => {
    const result = await runBatch(["x"], async () => {
      throw new Error("boom");
    });
    expect(result.failed).toStrictEqual([{ name: "x", error: "boom" }]);
  });
});

describe("summarizeBatch", () => {
  it.each([
    [{ ok: ["a", "b", "c"], failed: [] }, "Deleted", undefined, "Deleted 3 repos", "success"],
    [{ ok: ["a"], failed: [] }, "Archived", undefined, "Archived 1 repo", "success"],
    [{ ok: [], failed: [] }, "Made private", undefined, "Made private 0 repos", "success"],
    [{ ok: ["a", "c"], failed: [{ name: "b", error: "Not found" }] }, "Deleted", undefined, "Deleted 2, failed 1 (b: Not found)", "error"],
    [{ ok: ["a"], failed: [] }, "Moved to Trash", "folder", "Moved to Trash 1 folder", "success"],
  ] as const)("%o %s", (result, verb, noun, message, severity) => {
    expect(summarizeBatch(result as never, verb, noun)).toStrictEqual({ message, severity });
  });

  it("names the first failure through the given wording", () => {
    const result = {
      ok: [],
      failed: [
        { name: { label: "Builds", folder: "alpha" }, error: "in use" },
        { name: { label: "Builds", folder: "beta" }, error: "gone" },
      ],
    };
    expect(summarizeBatch(result, "Moved to Trash", "folder", (item) => `${item.label}/${item.folder}`).message).toBe(
      "Moved to Trash 0, failed 2 (Builds/alpha: in use)",
    );
  });
});
