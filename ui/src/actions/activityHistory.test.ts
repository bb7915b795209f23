import { describe, expect, it } from "vitest";
import type { ActivityEntry } from "../shell/records";
import { activityLabel, activityNote, formatActivityTime, hasTrashEntry, isSuccessOutcome, sortActivity } from "./activityHistory";

const entry = (id: string, timestamp: number, action = "link"): ActivityEntry => ({ id, timestamp, action, target: "t", outcome: "success", message: null });

describe("activity order", () => {
  it("sorts seconds and milliseconds by their normalised time, newest first", () => {
    const entries = [
      entry("ms-old", 1_700_000_000_000),
      entry("s-new", 1_800_000_000),
      entry("ms-newest", 1_900_000_000_000),
      entry("s-old", 1_600_000_000),
    ];
    expect(sortActivity(entries).map((item) => item.id)).toEqual(["ms-newest", "s-new", "ms-old", "s-old"]);
    expect(entries[0].id).toBe("ms-old");
  });

  it("shows a seconds stamp and a milliseconds stamp of the same moment alike", () => {
    expect(formatActivityTime(1_700_000_000, "en-GB")).toBe(formatActivityTime(1_700_000_000_000, "en-GB"));
    expect(formatActivityTime(1_700_000_000, "en-GB")).toBe(new Date(1_700_000_000_000).toLocaleString("en-GB"));
    expect(formatActivityTime(Number.NaN)).toBe("");
  });
});

describe("activity labels and notes", () => {
  it.each([
    ["trash-local", "Project moved to Trash"],
    ["unlink", "Automatic matching disabled"],
    ["automatic-matching", "Automatic matching restored"],
    ["something-new", "something-new"],
    ["toString", "toString"],
  ])("%s → %s", (action, label) => expect(activityLabel(action)).toBe(label));

  it("adds the Trash sentence only when a folder was moved to the Trash", () => {
    const restore = "Local folders moved to Trash can be restored from your desktop's Trash.";
    expect(hasTrashEntry([entry("a", 1), entry("b", 2, "trash-local")])).toBe(true);
    expect(hasTrashEntry([entry("a", 1, "delete-github")])).toBe(false);
    expect(activityNote(true, restore)).toBe(
      "These are completed actions kept for reference, not pending tasks. No action is normally required. Local folders moved to Trash can be restored from your desktop's Trash. GitHub deletions cannot be restored here.",
    );
    expect(activityNote(false, restore)).toBe(
      "These are completed actions kept for reference, not pending tasks. No action is normally required. GitHub deletions cannot be restored here.",
    );
  });

  it.each([["success", true], ["SUCCESS", true], ["failure", false], ["", false]])("outcome %j is success: %s", (outcome, expected) => {
    expect(isSuccessOutcome(outcome)).toBe(expected);
  });
});
