import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { initialUpdaterState, type UpdaterState } from "./updater";
import { UpdatesSection, type UpdatesSectionProps } from "./UpdatesSection";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const offered: UpdaterState = {
  ...initialUpdaterState,
  phase: "available",
  currentVersion: "0.4.0",
  latestVersion: "0.5.0",
  releaseNotes: "Line one\n  indented",
  updateAvailable: true,
  checkedAt: Date.UTC(2026, 0, 2),
};

function setup(updaterState: UpdaterState, overrides: Partial<UpdatesSectionProps> = {}) {
  const props: UpdatesSectionProps = {
    updaterState,
    appMutationBusy: false,
    hasUnsavedToolChanges: false,
    onCheckForUpdates: vi.fn(),
    onDownloadAndRestartUpdate: vi.fn(),
    onRestartUpdate: vi.fn(),
    onOpenToken: vi.fn(),
    ...overrides,
  };
  render(<UpdatesSection {...props} />);
  return props;
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("UpdatesSection", () => {
  it("shows an unpublished channel", () => {
    setup({ ...initialUpdaterState, phase: "not-published", currentVersion: "0.4.0", checkedAt: 5 });
    expect(screen.getByText("No published release")).toBeTruthy();
    expect(screen.getByText("No release yet")).toBeTruthy();
    expect(screen.getByText(/No signed updater release has been published yet\./)).toBeTruthy();
    expect(screen.getByText(/^Last checked /)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Download/ })).toBeNull();
  });

  it("asks for update access and opens the token dialog", () => {
    const props = setup({ ...initialUpdaterState, phase: "permission-required", currentVersion: "0.4.0" });
    expect(screen.getByText("Update access required")).toBeTruthy();
    expect(screen.getByText("Access required")).toBeTruthy();
    expect(screen.getByText("kelvarin/quillbox").tagName).toBe("STRONG");
    fireEvent.click(button("Manage token"));
    expect(props.onOpenToken).toHaveBeenCalledTimes(1);
  });

  it("shows the version before any check as an ellipsis and Not checked", () => {
    setup(initialUpdaterState);
    expect(screen.getByText("Not checked", { selector: "span.MuiChip-label" })).toBeTruthy();
    expect(screen.getByText("…")).toBeTruthy();
    expect(screen.queryByText(/^Last checked/)).toBeNull();
  });

  it("offers the update with its notes and installs only after confirmation", () => {
    const props = setup(offered);
    expect(screen.getByText("Update available")).toBeTruthy();
    expect(screen.getByText("What's new in 0.5.0")).toBeTruthy();
    expect(screen.getByText((_text, node) => node?.textContent === "Line one\n  indented")).toBeTruthy();
    expect(button("Download & restart…").getAttribute("aria-description")).toBe("Review and confirm the download, installation, and restart");
    fireEvent.click(button("Download & restart…"));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("0.5.0").tagName).toBe("STRONG");
    expect(props.onDownloadAndRestartUpdate).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole("button", { name: "Download, install & restart" }));
    expect(props.onDownloadAndRestartUpdate).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["other work", { appMutationBusy: true }, "Finish the active app operation before installing an update"],
    ["unsaved tool settings", { hasUnsavedToolChanges: true }, "Save the tool settings before installing an update"],
  ])("blocks the download while %s, saying why", (_name, overrides, tooltip) => {
    const props = setup(offered, overrides);
    expect(disabledReason(button("Download & restart…"))).toBe(tooltip);
    fireEvent.click(button("Download & restart…"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(props.onDownloadAndRestartUpdate).not.toHaveBeenCalled();
  });

  it("shows download progress", () => {
    setup({ ...offered, phase: "downloading", progress: { downloadedBytes: 1536, totalBytes: 3072, percentage: 50, finished: false } });
    expect(screen.getByText("1.5 KB of 3 KB · 50%")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Download progress" }).getAttribute("aria-valuenow")).toBe("50");
    expect(disabledReason(button("Check for updates"))).toBe("Wait for the update to finish installing");
    expect(disabledReason(button("Download & restart…"))).toBe("Wait for the update to finish installing");
  });

  it("pauses the restart while other work runs, then offers it", () => {
    const installed: UpdaterState = { ...offered, phase: "ready-to-restart", updateAvailable: false, installed: true };
    const props = setup(installed, { appMutationBusy: true });
    expect(screen.getByText(/The update is installed\. Restart is paused until the active operation finishes\./)).toBeTruthy();
    expect(disabledReason(button("Restart now"))).toBe("Restart is blocked while an app operation is active");
    fireEvent.click(button("Restart now"));
    expect(props.onRestartUpdate).not.toHaveBeenCalled();
    expect(disabledReason(button("Check for updates"))).toBe("Restart Quillbox to use the installed update");
    fireEvent.click(button("Check for updates"));
    expect(props.onCheckForUpdates).not.toHaveBeenCalled();
    expect(screen.queryByText("Download & restart…")).toBeNull();
    cleanup();
    render(<UpdatesSection {...props} appMutationBusy={false} />);
    expect(screen.getByText(/Restart Quillbox to use the new version\./)).toBeTruthy();
    fireEvent.click(button("Restart now"));
    expect(props.onRestartUpdate).toHaveBeenCalledTimes(1);
  });
});
