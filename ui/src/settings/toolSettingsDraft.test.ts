import { describe, expect, it } from "vitest";
import type { AgentToolSettings, AgentToolSettingsResponse } from "../shell/records";
import { isToolDraftDirty, toolSettingsSaveReason } from "./toolSettingsDraft";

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

  it.each<[string, Partial<AgentToolSettings>, boolean, string | null, string | null]>([
    ["a changed terminal", { terminalId: "xterm" }, false, null, null],
    ["no change", {}, false, null, "Change a setting to save it"],
    ["while saving", { terminalId: "xterm" }, true, null, "Wait for the tool settings to be saved"],
    ["while navigation is locked", { terminalId: "xterm" }, false, "Quillbox is restarting", "Quillbox is restarting"],
    ["a terminal that is not offered", { terminalId: "konsole" }, false, null, "Choose a terminal"],
    ["a TODO editor that is not offered", { copilotArgs: "-x", todoEditorId: "zed" }, false, null, "Choose a default TODO.md editor"],
  ])("%s", (_name, change, saving, lock, reason) => {
    expect(toolSettingsSaveReason({ ...agentTools.settings, ...change }, agentTools, saving, lock)).toBe(reason);
  });

  it("cannot save before the settings are loaded", () => {
    expect(toolSettingsSaveReason(null, agentTools, false, null)).toBe("Wait for the tool settings to load");
    expect(toolSettingsSaveReason(agentTools.settings, null, false, null)).toBe("Wait for the tool settings to load");
  });
});
