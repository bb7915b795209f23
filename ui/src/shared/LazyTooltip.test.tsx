// A control that must wait says why while it holds the keyboard's focus: the reason that arrives
// under the focus shows and is announced, without the focus moving.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import { useState } from "react";
import { Described, Unavailable } from "./LazyTooltip";

// The unit tests' engine knows no keyboard focus; here every focus is the keyboard's.
vi.mock("./focusVisible", () => ({ focusVisible: () => true }));

afterEach(cleanup);

const WAIT = "Wait for the workspace scan to finish";
const announced = () => document.querySelector("[data-announcer]")?.textContent ?? "";

describe("a reason that arrives under the focus", () => {
  it("shows and is announced; one arriving elsewhere only describes its control", async () => {
    const page = (reason: string | null) => (
      <>
        <Unavailable reason={reason}>
          <Button>Save protection</Button>
        </Unavailable>
        <Unavailable reason={reason}>
          <Button>Open editor</Button>
        </Unavailable>
      </>
    );
    const { rerender } = render(page(null));
    const save = screen.getByRole("button", { name: "Save protection" });
    act(() => save.focus());
    rerender(page(WAIT));
    await waitFor(() => expect(screen.getByRole("tooltip").textContent).toBe(WAIT));
    expect(save.getAttribute("aria-describedby")).toBe(screen.getByRole("tooltip").id);
    await waitFor(() => expect(announced()).toBe(WAIT));
    expect(document.activeElement).toBe(save);
    // The other control says it only once it has the focus.
    expect(screen.getByRole("button", { name: "Open editor" }).getAttribute("aria-description")).toBe(WAIT);
    expect(screen.getAllByRole("tooltip")).toHaveLength(1);
  });
});

describe("Escape", () => {
  // A dialog holding a menu, each closing on Escape, and a tooltip on the menu's entry.
  function Layers() {
    const [dialog, setDialog] = useState(true);
    const [menu, setMenu] = useState<HTMLElement | null>(null);
    return (
      <Dialog open={dialog} onClose={() => setDialog(false)}>
        <Button onClick={(event) => setMenu(event.currentTarget)}>Open the menu</Button>
        <Menu open={menu !== null} anchorEl={menu} onClose={() => setMenu(null)}>
          <Described title="What it does">
            <MenuItem>Entry</MenuItem>
          </Described>
        </Menu>
      </Dialog>
    );
  }

  it("closes the innermost layer first: the tooltip, then the menu, then the dialog", async () => {
    render(<Layers />);
    fireEvent.click(screen.getByRole("button", { name: "Open the menu" }));
    const entry = await screen.findByRole("menuitem", { name: "Entry" });
    // The focus the menu placed shows nothing; an arrow that moves it to the entry shows its tooltip.
    await new Promise((done) => setTimeout(done, 150));
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.keyDown(entry, { key: "ArrowDown" });
    act(() => {
      entry.blur();
      entry.focus();
    });
    await screen.findByRole("tooltip");
    const escape = () => fireEvent.keyDown(document.activeElement!, { key: "Escape" });

    escape();
    await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
    expect(screen.getByRole("menu")).toBeTruthy();
    escape();
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(screen.getByRole("dialog")).toBeTruthy();
    escape();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});

describe("the focus", () => {
  it.each([
    ["Tab", true],
    ["ArrowDown", true],
    ["Enter", false],
    [" ", false],
    ["Escape", false],
  ])("placed after %j shows the tooltip: %s", async (key, shows) => {
    render(
      <Described title="What it does">
        <Button>Close</Button>
      </Described>,
    );
    const control = screen.getByRole("button", { name: "Close" });
    fireEvent.keyDown(document.body, { key });
    act(() => control.focus());
    if (shows) {
      await screen.findByRole("tooltip");
      return;
    }
    // Past the tooltip's delay.
    await new Promise((done) => setTimeout(done, 150));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});
