import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { DeleteReposDialog, TrashProjectsDialog } from "./ConfirmDialogs";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const target = (folder: string) => ({ projectId: `p-${folder}`, rootId: "r1", rootLabel: "Code", folder });
const field = () => screen.getByRole("textbox") as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name });

describe("TrashProjectsDialog with two thousand targets", () => {
  it("draws the chips near the view, first and in order, and confirms the whole list", () => {
    const targets = Array.from({ length: 2000 }, (_, index) => target(`f-${String(index).padStart(4, "0")}`));
    const onConfirm = vi.fn();
    render(<TrashProjectsDialog targets={targets} onConfirm={onConfirm} onClose={vi.fn()} />);
    const chips = screen.getByRole("region", { name: "Selected projects" }).querySelectorAll("[role=list] [role=listitem]");
    expect(chips.length).toBeGreaterThan(0);
    expect(chips.length).toBeLessThan(400);
    // Each drawn chip tells its place among all.
    expect([...chips].slice(0, 3).map((chip) => [chip.textContent, chip.getAttribute("aria-posinset"), chip.getAttribute("aria-setsize")])).toEqual([
      ["Code/f-0000", "1", "2000"],
      ["Code/f-0001", "2", "2000"],
      ["Code/f-0002", "3", "2000"],
    ]);
    fireEvent.change(field(), { target: { value: "trash 2000" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onConfirm).toHaveBeenCalledWith(targets);
  });
});

describe("DeleteReposDialog", () => {
  it("enables deletion only on the exact name, says what to type until then and confirms on Enter", () => {
    const onConfirm = vi.fn();
    render(<DeleteReposDialog targets={["MyRepo"]} onConfirm={onConfirm} onClose={vi.fn()} />);
    expect(screen.getByText("Delete MyRepo from GitHub?")).toBeTruthy();
    for (const wrong of ["myrepo", "MyRepo "]) {
      fireEvent.change(field(), { target: { value: wrong } });
      expect(disabledReason(button("Delete from GitHub"))).toBe("Type MyRepo to confirm");
      fireEvent.keyDown(field(), { key: "Enter" });
      fireEvent.click(button("Delete from GitHub"));
    }
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.change(field(), { target: { value: "MyRepo" } });
    expect(disabledReason(button("Delete from GitHub"))).toBeNull();
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onConfirm).toHaveBeenCalledWith(["MyRepo"]);
  });

  it("asks for delete {n} with several targets, shows them as chips and clears the text when they change", () => {
    const onClose = vi.fn();
    const { rerender } = render(<DeleteReposDialog targets={["a", "b", "c"]} onConfirm={vi.fn()} onClose={onClose} />);
    expect(screen.getByText("Delete 3 repositories from GitHub?")).toBeTruthy();
    expect(screen.getByText("delete 3").tagName).toBe("STRONG");
    expect(["a", "b", "c"].every((name) => screen.getByText(name))).toBe(true);
    fireEvent.change(field(), { target: { value: "delete 3" } });
    expect(disabledReason(button("Delete from GitHub"))).toBeNull();
    rerender(<DeleteReposDialog targets={["a", "b"]} onConfirm={vi.fn()} onClose={onClose} />);
    expect(field().value).toBe("");
    expect(disabledReason(button("Delete from GitHub"))).toBe("Type delete 2 to confirm");
    fireEvent.click(button("Cancel"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows nothing without targets", () => {
    render(<DeleteReposDialog targets={null} onConfirm={vi.fn()} onClose={vi.fn()} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("TrashProjectsDialog", () => {
  it("confirms a folder case-sensitively, with its chip and the Linux Trash wording", () => {
    const onConfirm = vi.fn();
    render(<TrashProjectsDialog targets={[target("beta")]} platform="Linux" onConfirm={onConfirm} onClose={vi.fn()} />);
    expect(screen.getByText("Move beta to Trash?")).toBeTruthy();
    expect(screen.getByText("This moves the selected local folder to the desktop Trash. GitHub repositories are not affected.")).toBeTruthy();
    expect(screen.getByText("Code/beta")).toBeTruthy();
    fireEvent.change(field(), { target: { value: "Beta" } });
    expect(disabledReason(button("Move to Trash"))).toBe("Type beta to confirm");
    fireEvent.change(field(), { target: { value: "beta" } });
    fireEvent.click(button("Move to Trash"));
    expect(onConfirm).toHaveBeenCalledWith([target("beta")]);
  });

  it("asks for trash {n} for several folders", () => {
    render(<TrashProjectsDialog targets={[target("a"), target("b")]} platform="macOS" onConfirm={vi.fn()} onClose={vi.fn()} />);
    expect(screen.getByText("Move 2 local projects to Trash?")).toBeTruthy();
    expect(screen.getByText(/to the operating system Trash or Recycle Bin\./)).toBeTruthy();
    fireEvent.change(field(), { target: { value: "trash 2" } });
    expect(disabledReason(button("Move to Trash"))).toBeNull();
  });

  it("starts empty and disabled when the same list opens again after a close", () => {
    const targets = [target("a"), target("b")];
    const dialog = (shown: typeof targets | null) => <TrashProjectsDialog targets={shown} onConfirm={vi.fn()} onClose={vi.fn()} />;
    const { rerender } = render(dialog(targets));
    for (let opening = 0; opening < 3; opening++) {
      expect(field().value).toBe("");
      expect(disabledReason(button("Move to Trash"))).toBe("Type trash 2 to confirm");
      fireEvent.change(field(), { target: { value: "trash 2" } });
      rerender(dialog(null));
      rerender(dialog(targets));
    }
  });
});
