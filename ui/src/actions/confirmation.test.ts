import { describe, expect, it } from "vitest";
import { confirmationMatches, deleteReposTexts, trashProjectsTexts, trashTargetLabel } from "./confirmation";

const target = (folder: string, rootLabel = "Code") => ({ projectId: `local:${folder}`, rootId: "r1", rootLabel, folder });

describe("type-to-confirm", () => {
  it.each([
    [["MyRepo"], "MyRepo", true],
    [["MyRepo"], "myrepo", false],
    [["MyRepo"], "MyRepo ", false],
    [["MyRepo"], " MyRepo", false],
    [["a", "b", "c"], "delete 3", true],
    [["a", "b", "c"], "Delete 3", false],
    [["a", "b", "c"], "delete 3 ", false],
    // A name with hidden characters is confirmed by what the dialog shows, not by what it mimics.
    [["\u202Eipa-tneilc"], "\\u{202E}ipa-tneilc", true],
    [["\u202Eipa-tneilc"], "\u202Eipa-tneilc", false],
    [["client-api\u200B"], "client-api\\u{200B}", true],
    [["client-api\u200B"], "client-api", false],
  ])("delete %j with %j → %s", (names, typed, matches) => {
    expect(confirmationMatches(typed, deleteReposTexts(names).phrase)).toBe(matches);
  });

  it.each([
    [[target("beta")], "beta", true],
    [[target("beta")], "Beta", false],
    [[target("a"), target("b")], "trash 2", true],
    [[target("a"), target("b")], "delete 2", false],
  ])("trash %j with %j → %s", (targets, typed, matches) => {
    expect(confirmationMatches(typed, trashProjectsTexts(targets, "desktop Trash").phrase)).toBe(matches);
  });
});

describe("dialog texts", () => {
  it("names one repository or counts several", () => {
    expect(deleteReposTexts(["MyRepo"])).toEqual({
      title: "Delete MyRepo from GitHub?",
      alert: "This permanently deletes the repository on GitHub — issues, wiki, releases, stars, everything. Local folders are not affected. There is no undo.",
      phrase: "MyRepo",
    });
    expect(deleteReposTexts(["a", "b"]).title).toBe("Delete 2 repositories from GitHub?");
    expect(deleteReposTexts(["api\u200D"]).title).toBe("Delete api\\u{200D} from GitHub?");
    expect(deleteReposTexts(["a", "b"]).alert).toContain("deletes the repositories on GitHub");
  });

  it("names one folder or counts several, in the platform's Trash wording", () => {
    expect(trashProjectsTexts([target("beta")], "operating system Trash or Recycle Bin")).toEqual({
      title: "Move beta to Trash?",
      alert: "This moves the selected local folder to the operating system Trash or Recycle Bin. GitHub repositories are not affected.",
      phrase: "beta",
    });
    const several = trashProjectsTexts([target("a"), target("b"), target("c")], "desktop Trash");
    expect(several.title).toBe("Move 3 local projects to Trash?");
    expect(several.alert).toBe("This moves the selected local folders to the desktop Trash. GitHub repositories are not affected.");
    expect(trashTargetLabel(target("beta", "Work"))).toBe("Work/beta");
    expect(trashProjectsTexts([target("\u202Eipa-tneilc")], "desktop Trash").title).toBe("Move \\u{202E}ipa-tneilc to Trash?");
    expect(trashTargetLabel(target("x\u2066y", "Work"))).toBe("Work/x\\u{2066}y");
  });
});
