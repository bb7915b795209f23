import { describe, expect, it } from "vitest";
import type { WorkspaceSettings } from "../shell/records";
import {
  addWorkspaceRoot,
  cloneWorkspaceSettings,
  removeWorkspaceRoot,
  workspaceLabelFromPath,
} from "./workspaceFolders";

const settings: WorkspaceSettings = {
  schemaVersion: 1,
  defaultRootId: "a",
  roots: [
    { id: "a", label: "Code", path: "/home/me/Code" },
    { id: "b", label: "Work", path: "/home/me/Work" },
    { id: "c", label: "Sync", path: "/home/me/Sync" },
  ],
  warning: "Recovered from backup",
};

describe("workspaceLabelFromPath", () => {
  it.each([
    ["/home/me/Projects", "Projects"],
    ["/home/me/Projects/", "Projects"],
    ["/srv//code//", "code"],
    ["/", "Workspace"],
    ["", "Workspace"],
  ])("%s gives %s", (path, label) => {
    expect(workspaceLabelFromPath(path)).toBe(label);
  });
});

describe("adding a root", () => {
  it("appends a root with a lower-case new id and the folder's name, keeping every loaded field", () => {
    const result = addWorkspaceRoot(settings, "/mnt/Shared/", () => "0F8FAD5B-D9CB-469F-A165-70867728950E");
    expect(result).toEqual({
      settings: {
        ...settings,
        roots: [...settings.roots, { id: "0f8fad5b-d9cb-469f-a165-70867728950e", label: "Shared", path: "/mnt/Shared/" }],
      },
    });
  });

  it("gives each added root its own version-4 id by default", () => {
    const first = addWorkspaceRoot(settings, "/x");
    const second = addWorkspaceRoot(settings, "/y");
    if (!("settings" in first) || !("settings" in second)) throw new Error("refused");
    const [one, two] = [first.settings.roots[3].id, second.settings.roots[3].id];
    expect(one).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(one).not.toBe(two);
  });

  it("refuses only the exact same path text; case and a trailing slash are the backend's to judge", () => {
    expect(addWorkspaceRoot(settings, "/home/me/Work")).toEqual({ error: "That workspace is already monitored." });
    expect("settings" in addWorkspaceRoot(settings, "/home/me/work")).toBe(true);
    expect("settings" in addWorkspaceRoot(settings, "/home/me/Work/")).toBe(true);
  });
});

describe("removing a root", () => {
  it("makes the first remaining root the default when the default leaves", () => {
    const after = removeWorkspaceRoot(settings, "a");
    expect(after.roots.map((root) => root.id)).toEqual(["b", "c"]);
    expect(after.defaultRootId).toBe("b");
  });

  it("keeps the default when another root leaves, and never removes the last one", () => {
    expect(removeWorkspaceRoot(settings, "c").defaultRootId).toBe("a");
    const single = { ...settings, roots: [settings.roots[0]] };
    expect(removeWorkspaceRoot(single, "a")).toBe(single);
  });
});

it("a working copy shares no root with the loaded settings", () => {
  const copy = cloneWorkspaceSettings(settings);
  copy.roots[0].label = "Changed";
  expect(settings.roots[0].label).toBe("Code");
});
