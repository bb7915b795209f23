import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { WorkspaceSettings } from "../shell/records";
import { WorkspaceFoldersDialog, type WorkspaceFoldersDialogProps } from "./WorkspaceFoldersDialog";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const settings: WorkspaceSettings = {
  schemaVersion: 1,
  defaultRootId: "a",
  roots: [
    { id: "a", label: "Code", path: "/home/me/Code" },
    { id: "b", label: "Work", path: "/home/me/Work" },
  ],
  warning: null,
};

function setup(overrides: Partial<WorkspaceFoldersDialogProps> = {}) {
  const props: WorkspaceFoldersDialogProps = {
    open: true,
    settings,
    rootErrors: [],
    onClose: vi.fn(),
    onSave: vi.fn(async () => undefined),
    onPickFolder: vi.fn(async () => "/mnt/Shared"),
    ...overrides,
  };
  render(<WorkspaceFoldersDialog {...props} />);
  return props;
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("WorkspaceFoldersDialog", () => {
  it("adds a picked folder under its name and saves every field of the working copy", async () => {
    const props = setup({ rootErrors: [{ rootId: "b", label: "Work", message: "Folder not found" }] });
    expect(screen.getByText("Folder not found")).toBeTruthy();
    fireEvent.click(button("Add workspace"));
    expect(await screen.findByText("/mnt/Shared")).toBeTruthy();
    expect((screen.getAllByLabelText("Label")[2] as HTMLInputElement).value).toBe("Shared");
    fireEvent.click(button("Save"));
    await waitFor(() => expect(props.onClose).toHaveBeenCalledTimes(1));
    const saved = vi.mocked(props.onSave).mock.calls[0][0];
    expect(saved).toMatchObject({ schemaVersion: 1, defaultRootId: "a", warning: null });
    expect(saved.roots.map((root) => root.path)).toEqual(["/home/me/Code", "/home/me/Work", "/mnt/Shared"]);
    expect(settings.roots).toHaveLength(2);
  });

  it("shows a picked folder's hidden characters escaped in its path and marked in its label, and saves them as they were", async () => {
    const picked = "/mnt/rlo-\u202Egpj.exe/zw\u200Bsp";
    const props = setup({ onPickFolder: async () => picked });
    fireEvent.click(button("Add workspace"));
    expect(await screen.findByText("/mnt/rlo-\\u{202E}gpj.exe/zw\\u{200B}sp")).toBeTruthy();
    expect((screen.getAllByLabelText("Label")[2] as HTMLInputElement).value).toBe("zw◌sp");
    expect(screen.getByText("◌ marks a hidden character: \\u{200B}")).toBeTruthy();
    expect(document.body.outerHTML).not.toMatch(/[\u202E\u200B]/);
    fireEvent.click(button("Save"));
    await waitFor(() => expect(props.onClose).toHaveBeenCalledTimes(1));
    expect(vi.mocked(props.onSave).mock.calls[0][0].roots[2]).toMatchObject({ label: "zw\u200Bsp", path: picked });
  });

  it("refuses the same folder twice", async () => {
    setup({ onPickFolder: async () => "/home/me/Work" });
    fireEvent.click(button("Add workspace"));
    expect(await screen.findByText("That workspace is already monitored.")).toBeTruthy();
    expect(screen.getAllByLabelText("Label")).toHaveLength(2);
  });

  it("moves the checkout to the first remaining root and keeps the last root", () => {
    const props = setup();
    fireEvent.click(screen.getAllByRole("button", { name: "Stop monitoring" })[0]);
    expect((screen.getByRole("radio") as HTMLInputElement).checked).toBe(true);
    expect(disabledReason(button("Stop monitoring"))).toBe("At least one workspace is required");
    fireEvent.click(button("Stop monitoring"));
    expect(screen.getAllByLabelText("Label")).toHaveLength(1);
    fireEvent.click(button("Save"));
    expect(vi.mocked(props.onSave).mock.calls[0][0]).toMatchObject({ defaultRootId: "b", roots: [{ id: "b" }] });
  });

  it("says to wait while it saves, then stays open with the backend's refusal", async () => {
    let refuse = (_: string) => {};
    const props = setup({ onSave: vi.fn(() => new Promise<void>((_, reject) => (refuse = reject))) });
    fireEvent.change(screen.getAllByLabelText("Label")[0], { target: { value: "" } });
    fireEvent.click(button("Save"));
    const actions = () => [button("Add workspace"), button("Cancel"), button("Save"), ...screen.getAllByRole("button", { name: "Stop monitoring" })];
    expect(actions().map(disabledReason)).toStrictEqual(Array(5).fill("Wait for the save to finish"));
    for (const action of actions()) fireEvent.click(action);
    expect(props.onSave).toHaveBeenCalledTimes(1);
    expect(props.onPickFolder).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
    refuse("A workspace label must be 1 to 80 characters");
    expect(await screen.findByText("A workspace label must be 1 to 80 characters")).toBeTruthy();
    expect(props.onClose).not.toHaveBeenCalled();
    expect(actions().map(disabledReason)).toStrictEqual([null, null, null, null, null]);
  });

  it("waits for the settings before it adds or saves", () => {
    const props = setup({ settings: null });
    for (const name of ["Add workspace", "Save"]) {
      expect(disabledReason(button(name)), name).toBe("Wait for the workspace settings to load");
      fireEvent.click(button(name));
    }
    expect(props.onPickFolder).not.toHaveBeenCalled();
    expect(props.onSave).not.toHaveBeenCalled();
  });
});
