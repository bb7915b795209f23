import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { AgentToolSettingsResponse, MetadataStorageStatus } from "../shell/records";
import { initialUpdaterState } from "../updates/updater";
import { SettingsView, type SettingsViewProps } from "./SettingsView";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const agentTools: AgentToolSettingsResponse = {
  settings: { schemaVersion: 1, terminalId: "gnome-terminal", todoEditorId: "system", copilotArgs: "", claudeArgs: "" },
  terminals: [{ id: "gnome-terminal", label: "GNOME Terminal" }],
  agents: [
    { id: "copilot", label: "GitHub Copilot", available: true },
    { id: "claude", label: "Claude", available: false },
  ],
  todoEditors: [{ id: "system", label: "Text Editor" }],
  platform: "Linux",
  warning: null,
};

const storage: MetadataStorageStatus = {
  provider: "icloud", label: "iCloud Drive", path: "/cloud/portfolio.json", localMirrorPath: "/local/portfolio.json",
  syncEnabled: true, available: true, readOnly: false, warning: null,
};

function props(overrides: Partial<SettingsViewProps> = {}): SettingsViewProps {
  return {
    login: "octo",
    hasToken: true,
    settings: {
      schemaVersion: 1,
      defaultRootId: "a",
      roots: [
        { id: "a", label: "Code", path: "/home/me/Code" },
        { id: "b", label: "Gone", path: "/home/me/Gone" },
      ],
      warning: null,
    },
    agentTools,
    metadataStorage: storage,
    agentSettingsSaving: false,
    rootErrors: [{ rootId: "b", label: "Gone", message: "The workspace folder does not exist" }],
    refreshing: false,
    updaterState: { ...initialUpdaterState, phase: "available", latestVersion: "0.5.0", updateAvailable: true },
    appMutationBusy: false,
    navigationLock: null,
    onBack: vi.fn(),
    onRefresh: vi.fn(),
    onOpenProfile: vi.fn(),
    onOpenToken: vi.fn(),
    onManageWorkspaces: vi.fn(),
    onSaveAgentTools: vi.fn(async () => undefined),
    onDraftStateChange: vi.fn(),
    onCheckForUpdates: vi.fn(),
    onDownloadAndRestartUpdate: vi.fn(),
    onRestartUpdate: vi.fn(),
    ...overrides,
  };
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const claudeField = () => screen.getByLabelText("Claude parameters") as HTMLInputElement;

describe("SettingsView developer tools", () => {
  it("reports unsaved changes, blocks the update download and is clean again when undone", () => {
    const given = props();
    const { unmount } = render(<SettingsView {...given} />);
    expect(disabledReason(button("Save tool settings"))).toBe("Change a setting to save it");
    fireEvent.click(button("Save tool settings"));
    expect(given.onSaveAgentTools).not.toHaveBeenCalled();
    fireEvent.change(claudeField(), { target: { value: '"abc' } });
    expect(given.onDraftStateChange).toHaveBeenLastCalledWith(true);
    expect(button("Save tool settings").getAttribute("aria-disabled")).toBeNull();
    expect(disabledReason(button("Download & restart…"))).toBe("Save the tool settings before installing an update");
    fireEvent.change(claudeField(), { target: { value: "" } });
    expect(given.onDraftStateChange).toHaveBeenLastCalledWith(false);
    expect(button("Download & restart…").getAttribute("aria-disabled")).toBeNull();
    fireEvent.change(claudeField(), { target: { value: "-x" } });
    unmount();
    expect(given.onDraftStateChange).toHaveBeenLastCalledWith(false);
  });

  it("shows the backend's refusal of a save in the card", async () => {
    const given = props({ onSaveAgentTools: vi.fn(async () => Promise.reject("Claude parameters have unbalanced quotes")) });
    render(<SettingsView {...given} />);
    fireEvent.change(claudeField(), { target: { value: '"abc' } });
    fireEvent.click(button("Save tool settings"));
    expect(await screen.findByText("Claude parameters have unbalanced quotes")).toBeTruthy();
    expect(given.onSaveAgentTools).toHaveBeenCalledWith({ ...agentTools.settings, claudeArgs: '"abc' });
  });

  it("discards edits when a new answer arrives", async () => {
    const given = props();
    const { rerender } = render(<SettingsView {...given} />);
    fireEvent.change(claudeField(), { target: { value: "--plan" } });
    rerender(<SettingsView {...given} agentTools={{ ...agentTools, settings: { ...agentTools.settings, copilotArgs: "--y" } }} />);
    await waitFor(() => expect(claudeField().value).toBe(""));
    expect((screen.getByLabelText("GitHub Copilot parameters") as HTMLInputElement).value).toBe("--y");
  });

  it("keeps saving off for a TODO editor that is not offered, and limits the fields", () => {
    render(<SettingsView {...props({ agentTools: { ...agentTools, settings: { ...agentTools.settings, todoEditorId: "zed" } } })} />);
    fireEvent.change(claudeField(), { target: { value: "-x" } });
    expect(disabledReason(button("Save tool settings"))).toBe("Choose a default TODO.md editor");
    expect(claudeField().maxLength).toBe(2000);
    expect(screen.getByText("Claude: not found")).toBeTruthy();
    expect(screen.getByText(/local projects on Linux\./)).toBeTruthy();
  });

  it("disables navigation and every tool control while an update installs", () => {
    render(<SettingsView {...props({ navigationLock: "Wait for the update to finish installing" })} />);
    for (const name of ["Projects", "Refresh", "Manage token", "Manage workspaces", "Save tool settings"])
      expect(disabledReason(button(name))).toBe("Wait for the update to finish installing");
    expect(claudeField().disabled).toBe(true);
  });
});

describe("SettingsView cards", () => {
  it.each<[string, MetadataStorageStatus | null, string]>([
    ["not loaded", null, "Local only"],
    ["synced", storage, "iCloud Drive"],
    ["read-only and available", { ...storage, readOnly: true }, "Protected · read-only"],
    ["read-only and offline", { ...storage, readOnly: true, available: false }, "Offline · read-only"],
    ["local", { ...storage, syncEnabled: false }, "Local only"],
  ])("storage chip when %s", (_name, status, label) => {
    render(<SettingsView {...props({ metadataStorage: status })} />);
    const card = within(screen.getByRole("region", { name: "Portfolio data sync" }));
    expect(card.getByText(label, { selector: ".MuiChip-label" })).toBeTruthy();
    expect(card.queryByText("Offline mirror") !== null).toBe(status?.syncEnabled === true);
    expect(card.queryByText("Detecting portfolio data storage…") !== null).toBe(status === null);
  });

  it("uses the Linux wording and shows each root's scan error", () => {
    render(<SettingsView {...props()} />);
    expect(screen.getByText(/^On Linux, Quillbox uses iCloud Drive only when/)).toBeTruthy();
    const workspaces = within(screen.getByRole("region", { name: "Workspace folders" }));
    expect(workspaces.getByText(/a synced folder \(Dropbox, Nextcloud/)).toBeTruthy();
    expect(workspaces.getByText("Checkout destination")).toBeTruthy();
    expect(workspaces.getByText("The workspace folder does not exist")).toBeTruthy();
  });

  it("shows paths from the disk with their hidden characters escaped", () => {
    const hostile = "/home/me/rlo-\u202Egpj.exe/zw\u200Bsp";
    render(
      <SettingsView
        {...props({
          metadataStorage: { ...storage, path: `${hostile}/portfolio.json`, localMirrorPath: `${hostile}/mirror.json` },
          settings: { schemaVersion: 1, defaultRootId: "a", roots: [{ id: "a", label: "zw\u200Bsp", path: hostile }], warning: null },
          rootErrors: [],
        })}
      />,
    );
    const shown = "/home/me/rlo-\\u{202E}gpj.exe/zw\\u{200B}sp";
    for (const text of [`${shown}/portfolio.json`, `${shown}/mirror.json`, shown, "zw\\u{200B}sp"]) expect(screen.getByText(text)).toBeTruthy();
    expect(document.body.outerHTML).not.toMatch(/[\u202E\u200B]/);
  });

  it("shows local mode without a login", () => {
    render(<SettingsView {...props({ login: "", hasToken: false })} />);
    expect(screen.getByText("Local mode")).toBeTruthy();
    expect(screen.getByText("Local project management is available without a token.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open profile" })).toBeNull();
    expect(button("Connect GitHub").disabled).toBe(false);
  });
});
