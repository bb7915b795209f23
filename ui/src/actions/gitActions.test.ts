import { describe, expect, it } from "vitest";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import { gitActionsOffer } from "./gitActions";

const plainFolder = projectRow({ local: scanEntry("beta", { isGit: false }), status: "no-git" });
const noRemote = projectRow({ local: scanEntry("alpha"), status: "no-remote" });
const joinedPlain = projectRow({ repo: repo("gamma"), local: scanEntry("gamma", { isGit: false }), status: "local-github" });

describe("gitActionsOffer", () => {
  it("offers nothing for a row that is neither initializable nor publishable", () => {
    expect(gitActionsOffer(projectRow({ repo: repo("x"), status: "github-only" }), true, false, false)).toBeNull();
    expect(gitActionsOffer(projectRow({ local: scanEntry("o", { remote: "git@host:a/b" }), status: "other-remote" }), true, false, false)).toBeNull();
  });

  it.each<[string, boolean, boolean, boolean, boolean, string | null, string | null]>([
    // label, ready, initBusy, publishBusy, local mode → why init, why publish
    ["all free", true, false, false, false, null, null],
    ["no scan finished", false, false, false, true, "Wait for the workspace scan to finish", "Wait for the workspace scan to finish"],
    ["a batch running", true, true, true, false, "Wait for the running operation to finish", "Wait for the running operation to finish"],
    ["no GitHub account", true, false, true, true, null, "Connect GitHub to publish projects"],
  ])("says why an entry is unavailable: %s", (_label, ready, initBusy, publishBusy, localMode, initReason, publishReason) => {
    expect(gitActionsOffer(plainFolder, ready, initBusy, publishBusy, localMode)).toMatchObject({ initReason, publishReason });
  });

  it.each([
    // label, row, ready, initBusy, publishBusy → init, publish, disabled, tooltip
    ["plain folder, all free", plainFolder, true, false, false, true, true, false, "Initialize Git or publish this project to GitHub"],
    ["no scan finished", plainFolder, false, false, false, true, true, true, "Wait for the workspace scan to finish"],
    ["publish busy leaves init", plainFolder, true, false, true, true, true, false, "Initialize Git or publish this project to GitHub"],
    ["both busy", plainFolder, true, true, true, true, true, true, "Git project actions are currently unavailable"],
    ["repository without remote while publish is busy", noRemote, true, false, true, false, true, true, "Git project actions are currently unavailable"],
    ["joined plain folder: init only", joinedPlain, true, false, true, true, false, false, "Initialize Git or publish this project to GitHub"],
  ])("%s", (_label, row, ready, initBusy, publishBusy, offersInit, offersPublish, disabled, tooltip) => {
    expect(gitActionsOffer(row, ready, initBusy, publishBusy)).toMatchObject({
      offersInit,
      offersPublish,
      buttonDisabled: disabled,
      tooltip,
    });
  });
});
