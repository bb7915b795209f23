import { describe, expect, it } from "vitest";
import { finding, lfsPointer, scanResult } from "./fixtures";
import { initialPublishState, publishReducer, type PublishAction, type PublishState } from "./publishFlow";

const run = (state: PublishState, ...actions: PublishAction[]) => actions.reduce(publishReducer, state);
const start = initialPublishState("app", true);
const risky = scanResult({ findings: [finding()] });
const result = { ok: true, url: "https://github.com/octo/app", steps: [] };

describe("publish flow", () => {
  it("goes form → scanning → review → pushing → done", () => {
    const states = [
      { type: "scanStarted" },
      { type: "scanSucceeded", scan: scanResult() },
      { type: "publishStarted" },
      { type: "publishSucceeded", result },
    ].reduce<PublishState[]>((seen, action) => [...seen, publishReducer(seen.at(-1)!, action as PublishAction)], [start]);
    expect(states.map((state) => state.step)).toEqual(["form", "scanning", "review", "pushing", "done"]);
    expect(states.at(-1)!.result).toBe(result);
  });

  it("a failed scan returns to the form with the message; the next scan clears it", () => {
    const failed = run(start, { type: "scanStarted" }, { type: "scanFailed", message: "Git object x changed while scanning" });
    expect(failed).toMatchObject({ step: "form", error: "Git object x changed while scanning", scan: null });
    expect(run(failed, { type: "scanStarted" })).toMatchObject({ step: "scanning", error: null });
  });

  it("a failed publish returns to the review keeping the scan and acknowledgement", () => {
    const reviewed = run(start, { type: "scanStarted" }, { type: "scanSucceeded", scan: risky }, { type: "acknowledge", acknowledged: true });
    const failed = run(reviewed, { type: "publishStarted" }, { type: "publishFailed", message: "The repository octo/app already exists" });
    expect(failed).toMatchObject({ step: "review", scan: risky, acknowledged: true, error: "The repository octo/app already exists" });
  });

  it("Back clears the acknowledgement and a new scan drops the old one", () => {
    const reviewed = run(start, { type: "scanStarted" }, { type: "scanSucceeded", scan: risky }, { type: "acknowledge", acknowledged: true });
    const back = run(reviewed, { type: "back" });
    expect(back).toMatchObject({ step: "form", acknowledged: false });
    expect(run(back, { type: "scanStarted" })).toMatchObject({ step: "scanning", scan: null, acknowledged: false });
  });

  it("publishing waits for the acknowledgement and never passes an LFS pointer", () => {
    const reviewed = run(start, { type: "scanStarted" }, { type: "scanSucceeded", scan: risky });
    expect(run(reviewed, { type: "publishStarted" }).step).toBe("review");
    expect(run(reviewed, { type: "acknowledge", acknowledged: true }, { type: "publishStarted" }).step).toBe("pushing");
    const lfs = run(start, { type: "scanStarted" }, { type: "scanSucceeded", scan: scanResult({ findings: [lfsPointer] }) });
    expect(run(lfs, { type: "acknowledge", acknowledged: true }, { type: "publishStarted" }).step).toBe("review");
  });

  it("edits only in the form, scans only with a name", () => {
    expect(run(initialPublishState("  ", false), { type: "scanStarted" }).step).toBe("form");
    const reviewed = run(start, { type: "scanStarted" }, { type: "scanSucceeded", scan: scanResult() });
    expect(run(reviewed, { type: "edit", name: "other", isPrivate: false })).toBe(reviewed);
    expect(run(start, { type: "edit", description: "d", isPrivate: false })).toMatchObject({ name: "app", description: "d", isPrivate: false });
  });

  it("ignores an answer that arrives in another step", () => {
    expect(run(start, { type: "scanSucceeded", scan: scanResult() })).toBe(start);
    expect(run(start, { type: "publishSucceeded", result })).toBe(start);
  });
});
