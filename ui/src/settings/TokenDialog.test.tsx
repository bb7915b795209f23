import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { TokenDialog, type TokenDialogProps } from "./TokenDialog";
import { FINE_GRAINED_TOKEN_PAGE } from "../shared/github";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

function setup(overrides: Partial<TokenDialogProps> = {}) {
  const props: TokenDialogProps = {
    open: true,
    hasToken: false,
    onSave: vi.fn(async () => {}),
    onClear: vi.fn(async () => {}),
    onClose: vi.fn(),
    onOpenExternal: vi.fn(async () => {}),
    ...overrides,
  };
  const view = render(<TokenDialog {...props} />);
  const field = () => screen.getByLabelText("Token") as HTMLInputElement;
  return { props, view, field };
}

describe("TokenDialog", () => {
  it("offers local mode without a token and refuses a blank token", () => {
    const { props, field } = setup();
    expect(screen.getByText(/A token is optional for local project health/)).toBeTruthy();
    expect(screen.queryByText("Remove token")).toBeNull();
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.change(field(), { target: { value: "   " } });
    expect(disabledReason(save)).toBe("Enter a token first");
    fireEvent.keyDown(field(), { key: "Enter" });
    fireEvent.click(save);
    expect(props.onSave).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Continue locally" }));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("saves the trimmed token on Enter, shows a refusal as sent and keeps the text", async () => {
    const onSave = vi.fn(async () => {
      throw "GitHub authentication failed (401): Bad credentials";
    });
    const { field } = setup({ onSave });
    fireEvent.change(field(), { target: { value: "  ghp_abc  " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onSave).toHaveBeenCalledWith("ghp_abc");
    expect(await screen.findByText("GitHub authentication failed (401): Bad credentials")).toBeTruthy();
    expect(field().value).toBe("  ghp_abc  ");
    expect(field().disabled).toBe(false);
  });

  it("clears the text after a successful save and when the dialog closes", async () => {
    const { field, view, props } = setup();
    fireEvent.change(field(), { target: { value: "ghp_abc" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(field().value).toBe(""));

    fireEvent.change(field(), { target: { value: "ghp_typed" } });
    view.rerender(<TokenDialog {...props} open={false} />);
    view.rerender(<TokenDialog {...props} open />);
    expect(field().value).toBe("");
  });

  it("with a stored token offers removal and shows its failure", async () => {
    const onClear = vi.fn(async () => {
      throw new Error("Could not delete the GitHub token: locked");
    });
    setup({ hasToken: true, onClear });
    expect(screen.queryByText(/A token is optional/)).toBeNull();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove token" }));
    expect(await screen.findByText("Could not delete the GitHub token: locked")).toBeTruthy();
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a save", "Save", "Wait for the save to finish"],
    ["a removal", "Remove token", "Wait for the token to be removed"],
  ])("while %s runs, every action says to wait and does nothing", async (_, start, reason) => {
    let finish = () => {};
    const running = () => new Promise<void>((resolve) => (finish = resolve));
    const { props, field } = setup({ hasToken: true, onSave: vi.fn(running), onClear: vi.fn(running) });
    fireEvent.change(field(), { target: { value: "ghp_abc" } });
    fireEvent.click(screen.getByRole("button", { name: start }));
    for (const name of ["Remove token", "Cancel", "Save"]) {
      const button = screen.getByRole("button", { name });
      expect(disabledReason(button), name).toBe(reason);
      fireEvent.click(button);
    }
    expect(props.onClose).not.toHaveBeenCalled();
    expect([props.onSave, props.onClear].map((action) => (action as ReturnType<typeof vi.fn>).mock.calls.length).sort()).toStrictEqual([0, 1]);
    finish();
    await waitFor(() => expect(disabledReason(screen.getByRole("button", { name: "Cancel" }))).toBeNull());
  });

  it("opens the token page through the desktop and shows a failure in the dialog", async () => {
    const onOpenExternal = vi.fn(async () => {
      throw "No application can open the address";
    });
    setup({ onOpenExternal });
    fireEvent.click(screen.getByRole("button", { name: "fine-grained token" }));
    expect(onOpenExternal).toHaveBeenCalledWith(FINE_GRAINED_TOKEN_PAGE);
    expect(await screen.findByText("No application can open the address")).toBeTruthy();
  });
});
