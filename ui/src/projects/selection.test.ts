import { describe, expect, it } from "vitest";
import { selectAllState, selectionAfterDelete, toggleAllVisible, toggleId } from "./selection";

describe("selection", () => {
  it("select-all changes only the visible rows; hidden selected rows stay", () => {
    const hiddenSelected = new Set(["hidden"]);
    const all = toggleAllVisible(hiddenSelected, ["a", "b"]);
    expect([...all].sort()).toEqual(["a", "b", "hidden"]);
    expect(selectAllState(["a", "b"], all)).toEqual({ checked: true, indeterminate: false, disabled: false });
    expect([...toggleAllVisible(all, ["a", "b"])]).toEqual(["hidden"]);
  });

  it("select-all from a partial selection selects the rest", () => {
    const some = toggleId(new Set(), "a");
    expect(selectAllState(["a", "b"], some)).toEqual({ checked: false, indeterminate: true, disabled: false });
    expect([...toggleAllVisible(some, ["a", "b"])].sort()).toEqual(["a", "b"]);
    expect([...toggleId(some, "a")]).toEqual([]);
  });

  it("has nothing to select when no row is visible", () => {
    expect(selectAllState([], new Set(["hidden"]))).toEqual({ checked: false, indeterminate: false, disabled: true });
  });

  it("drops every row of the named repositories after a delete, failed ones included", () => {
    const before = [
      { id: "github:a", repo: { name: "a" }, local: { rootId: "r", folder: "a" } },
      { id: "github:b", repo: { name: "b" }, local: null },
      { id: "local:r:c", repo: null, local: { rootId: "r", folder: "c" } },
    ];
    // a was deleted and its folder became a local row, which the selection followed; b failed.
    const after = [{ id: "local:r:a", repo: null, local: { rootId: "r", folder: "a" } }, before[1], before[2]];
    const kept = selectionAfterDelete(new Set(["local:r:a", "github:b", "local:r:c"]), before, after, ["a", "b"]);
    expect([...kept]).toEqual(["local:r:c"]);
  });
});
