import { describe, expect, it } from "vitest";
import type { AgentToolSettingsResponse } from "../shell/records";
import { canSaveToolSettings, isToolDraftDirty } from "./toolSettingsDraft";

const agentTools: AgentToolSettingsResponse = {
  settings: { schemaVersion: 1, terminalId: "gnome-terminal", todoEditorId: "system", copilotArgs: "", claudeArgs: "" },
  terminals: [{ id: "gnome-terminal", label: "GNOME Terminal" }, { id: "xterm", label: "XTerm" }],
  agents: [],
  todoEditors: [{ id: "system", label: "Text Editor" }],
  platform: "Linux",
  warning: null,
};

describe("developer-tool working copy", () => {
  it("is clean again once a field returns to its saved value", () => {
    const edited = { ...agentTools.settings, claudeArgs: "--permission-mode plan" };
    expect(isToolDraftDirty(edited, agentTools.settings)).toBe(true);
    expect(isToolDraftDirty({ ...edited, claudeArgs: "" }, agentTools.settings)).toBe(false);
  });

  it.each([
    ["a changed terminal", { terminalId: "xterm" }, false, false, true],
    ["no change", {}, false, false, false],
    ["while saving", { terminalId: "xterm" }, true, false, false],
    ["while navigation is locked", { terminalId: "xterm" }, false, true, false],
    ["a terminal that is not offered", { terminalId: "konsole" }, false, false, false],
    ["a TODO editor that is not offered", { copilotArgs: "-x", todoEditorId: "zed" }, false, false, false],
  ])("%s", (_name, change, saving, locked, allowed) => {
    expect(canSaveToolSettings({ ...agentTools.settings, ...change }, agentTools, saving, locked)).toBe(allowed);
  });

  it("cannot save before the settings are loaded", () => {
    expect(canSaveToolSettings(null, agentTools, false, false)).toBe(false);
    expect(canSaveToolSettings(agentTools.settings, null, false, false)).toBe(false);
  });
});
