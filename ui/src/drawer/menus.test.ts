import { describe, expect, it } from "vitest";
import type { AgentToolSettingsResponse } from "../shell/records";
import { agentButtonEnabled, agentTooltip, newSessionTitle, orderedTodoEditors, todoButtonEnabled, todoTooltip } from "./menus";

const tools = (extra: Partial<AgentToolSettingsResponse> = {}): AgentToolSettingsResponse => ({
  settings: { schemaVersion: 1, terminalId: "gnome-terminal", todoEditorId: "system", copilotArgs: "", claudeArgs: "" },
  terminals: [{ id: "gnome-terminal", label: "GNOME Terminal" }],
  agents: [
    { id: "copilot", label: "GitHub Copilot", available: false },
    { id: "claude", label: "Claude", available: true },
  ],
  todoEditors: [
    { id: "vscode", label: "Visual Studio Code" },
    { id: "system", label: "Text Editor" },
  ],
  platform: "Linux",
  warning: null,
  ...extra,
});
const local = { rootId: "r", folder: "app" };

describe("TODO menu", () => {
  it("offers the configured editor first", () => {
    expect(orderedTodoEditors(tools()).map((editor) => editor.id)).toStrictEqual(["system", "vscode"]);
    expect(orderedTodoEditors(null)).toStrictEqual([]);
  });

  it.each([
    ["no local project", { local: null }, "Checkout this project first to create or open TODO.md"],
    ["settings loading", { agentTools: null }, "TODO editor settings are loading"],
    ["no editors", { editorCount: 0 }, "No supported TODO editor is available"],
    ["scan running", { ready: false }, "Wait for the workspace scan to finish"],
    ["this one opening", { busy: true, pending: true }, "Opening TODO.md"],
    ["another opening", { busy: true }, "Another TODO.md is opening"],
    ["usable", {}, "Create or open TODO.md"],
  ])("%s", (_case, change, tooltip) => {
    const state = { local, agentTools: tools(), editorCount: 2, ready: true, busy: false, pending: false, ...change };
    expect(todoTooltip(state)).toBe(tooltip);
    expect(todoButtonEnabled(state)).toBe(tooltip === "Create or open TODO.md");
  });
});

describe("agent menu", () => {
  it.each([
    ["this launch running", { busy: true, pending: true }, "Opening coding-agent session"],
    ["another launch running", { busy: true }, "Another coding-agent launch is in progress"],
    ["no local project", { local: null }, "Open Agent requires a local project folder"],
    ["settings loading", { agentTools: null }, "Coding agent settings are loading"],
    ["terminal not offered", { agentTools: tools({ terminals: [{ id: "kitty", label: "kitty" }] }) }, "Choose an installed terminal in Settings"],
    [
      "no agent installed",
      { agentTools: tools({ agents: [{ id: "claude", label: "Claude", available: false }] }) },
      "Install GitHub Copilot CLI or Claude Code to open an agent",
    ],
    ["usable", {}, "Open or resume a coding-agent session in GNOME Terminal"],
  ])("%s", (_case, change, tooltip) => {
    const state = { local, agentTools: tools(), busy: false, pending: false, ...change };
    expect(agentTooltip(state)).toBe(tooltip);
    expect(agentButtonEnabled(state)).toBe(tooltip.startsWith("Open or resume"));
  });

  it("titles the new-session dialog", () => {
    expect(newSessionTitle("Claude")).toBe("New Claude session");
    expect(newSessionTitle("")).toBe("New coding-agent session");
  });
});
