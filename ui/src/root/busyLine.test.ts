import { describe, expect, it } from "vitest";
import { busyLineText, busyTexts, type BusyState } from "./busyLine";

const idle: BusyState = {
  checkoutName: null,
  vscodeOpening: false,
  agentLaunching: false,
  todoOpening: false,
  agentToolsSaving: false,
  catalogSaving: false,
  metadataSaving: false,
  applyingChanges: false,
  reposRefreshing: false,
  scanning: false,
  vscodeDetecting: false,
  agentToolsLoading: false,
  tokenUndetermined: false,
};

describe("busyTexts", () => {
  it("lists all thirteen texts in their fixed order", () => {
    const all: BusyState = {
      checkoutName: "alpha",
      vscodeOpening: true,
      agentLaunching: true,
      todoOpening: true,
      agentToolsSaving: true,
      catalogSaving: true,
      metadataSaving: true,
      applyingChanges: true,
      reposRefreshing: true,
      scanning: true,
      vscodeDetecting: true,
      agentToolsLoading: true,
      tokenUndetermined: true,
    };
    expect(busyTexts(all)).toStrictEqual([
      "Checking out alpha",
      "Opening Visual Studio Code",
      "Opening coding agent",
      "Opening TODO.md",
      "Saving developer tool settings",
      "Saving project settings",
      "Saving project metadata",
      "Applying project changes",
      "Refreshing GitHub projects",
      "Scanning workspace folders",
      "Detecting Visual Studio Code",
      "Detecting terminals and agents",
      "Checking GitHub access",
    ]);
  });

  it.each([
    [{}, []],
    [{ tokenUndetermined: true }, ["Checking GitHub access"]],
    [{ scanning: true, checkoutName: "x" }, ["Checking out x", "Scanning workspace folders"]],
    [{ agentToolsLoading: true, reposRefreshing: true }, ["Refreshing GitHub projects", "Detecting terminals and agents"]],
  ] as [Partial<BusyState>, string[]][])("%o gives %o", (flags, texts) => {
    expect(busyTexts({ ...idle, ...flags })).toStrictEqual(texts);
  });
});

describe("busyLineText", () => {
  it.each([
    [[], null],
    [["Scanning workspace folders"], { shown: "Scanning workspace folders", more: null, label: "Scanning workspace folders" }],
    [
      ["Saving project settings", "Scanning workspace folders", "Checking GitHub access"],
      {
        shown: "Saving project settings",
        more: "+2",
        label: "Saving project settings · Scanning workspace folders · Checking GitHub access",
      },
    ],
  ] as [string[], unknown][])("%o", (texts, expected) => {
    expect(busyLineText(texts)).toStrictEqual(expected);
  });
});
