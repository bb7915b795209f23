import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { TABLE_COLUMNS } from "./columns";
import { SavedViewsControls, type SavedViewsControlsProps } from "./SavedViewsControls";
import { MAX_SAVED_VIEWS, VIEWS_FULL_TOOLTIP, defaultTablePreferences, type SavedView } from "./tablePreferences";
import { defaultTableState } from "./tableState";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const view = (id: string, name = id): SavedView => ({ id, name, state: defaultTableState(), updatedAt: 1 });

function setup(overrides: Partial<SavedViewsControlsProps> = {}) {
  const props: SavedViewsControlsProps = {
    preferences: { ...defaultTablePreferences(), views: [view("a", "Work"), view("b", "Play")], defaultViewId: "b" },
    activeViewId: null,
    layout: defaultTableState().layout,
    columns: TABLE_COLUMNS,
    onSelectView: vi.fn(),
    onSaveView: vi.fn(),
    onUpdateView: vi.fn(),
    onDeleteView: vi.fn(),
    onToggleDefault: vi.fn(),
    onLayoutChange: vi.fn(),
    ...overrides,
  };
  render(<SavedViewsControls {...props} />);
  return props;
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
/// Disabled either way: natively, or kept focusable to tell why.
const disabled = (element: HTMLButtonElement | HTMLInputElement) => element.disabled || element.getAttribute("aria-disabled") === "true";

describe("SavedViewsControls", () => {
  it("without a selection shows Current view and only the save and layout buttons work", () => {
    const props = setup();
    expect(screen.getByRole("combobox").textContent).toBe("Current view");
    expect(disabled(button("Save new view"))).toBe(false);
    expect(button("Customize table columns").getAttribute("aria-expanded")).toBe("false");
    // The others keep the focus and say why they do nothing.
    for (const [name, reason] of [
      ["Update selected saved view", "Select a saved view to update it"],
      ["Set default view", "Select a saved view to make it the default"],
      ["Delete selected saved view", "Select a saved view to delete it"],
    ]) {
      expect(disabled(button(name))).toBe(true);
      expect(button(name).disabled).toBe(false);
      expect(button(name).getAttribute("aria-description")).toBe(reason);
      fireEvent.click(button(name));
    }
    expect(props.onUpdateView).not.toHaveBeenCalled();
    expect(props.onToggleDefault).not.toHaveBeenCalled();
    expect(props.onDeleteView).not.toHaveBeenCalled();
    expect(disabled(button("Customize table columns"))).toBe(false);
  });

  it("acts on the selected default view", () => {
    const props = setup({ activeViewId: "b" });
    expect(screen.getByRole("combobox").textContent).toBe("Play");
    fireEvent.click(button("Clear default view"));
    fireEvent.click(button("Update selected saved view"));
    fireEvent.click(button("Delete selected saved view"));
    expect(props.onToggleDefault).toHaveBeenCalledTimes(1);
    expect(props.onUpdateView).toHaveBeenCalledTimes(1);
    expect(props.onDeleteView).toHaveBeenCalledTimes(1);
  });

  it("lists Current view first and marks the default view", () => {
    const props = setup({ activeViewId: "a" });
    fireEvent.mouseDown(screen.getByRole("combobox"));
    const options = within(screen.getByRole("listbox")).getAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual(["Current view", "Work", "PlayDefault"]);
    fireEvent.click(options[0]);
    expect(props.onSelectView).toHaveBeenCalledWith(null);
  });

  it("saves a trimmed name from the dialog, on Enter too, and keeps a cancelled name", async () => {
    const props = setup();
    fireEvent.click(button("Save new view"));
    const field = () => screen.getByLabelText("View name") as HTMLInputElement;
    expect(disabledReason(button("Save view"))).toBe("Type a name for the view");
    fireEvent.keyDown(field(), { key: "Enter" });
    fireEvent.click(button("Save view"));
    expect(props.onSaveView).not.toHaveBeenCalled();
    fireEvent.change(field(), { target: { value: "  Mine " } });
    fireEvent.click(button("Cancel"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fireEvent.click(button("Save new view"));
    expect(field().value).toBe("  Mine ");
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(props.onSaveView).toHaveBeenCalledWith("Mine");
  });

  it("disables Save new view with 50 views and says why", async () => {
    setup({ preferences: { ...defaultTablePreferences(), views: Array.from({ length: MAX_SAVED_VIEWS }, (_, index) => view(`v${index}`)) } });
    const save = button("Save new view");
    expect(disabled(save)).toBe(true);
    fireEvent.pointerEnter(save);
    expect((await screen.findByRole("tooltip")).textContent).toBe(VIEWS_FULL_TOOLTIP);
  });
});

describe("layout popover", () => {
  it("passes each change on as a whole new layout", () => {
    const layout = { ...defaultTableState().layout, hiddenColumns: ["size" as const], columnWidths: { stars: 100 } };
    const props = setup({ layout });
    fireEvent.click(button("Customize table columns"));
    expect(screen.getByText("Table layout")).toBeTruthy();
    // Hidden from assistive technology while its popover is open, as everything beside it.
    expect(screen.getByRole("button", { name: "Customize table columns", hidden: true }).getAttribute("aria-expanded")).toBe("true");
    // A required column's box keeps the focus, says why, and cannot be unticked.
    const required = screen.getByLabelText("Hide Project column") as HTMLInputElement;
    expect(disabled(required)).toBe(true);
    expect(required.getAttribute("aria-description")).toBe("This column is required");
    fireEvent.click(required);
    expect(props.onLayoutChange).not.toHaveBeenCalled();
    expect(required.checked).toBe(true);
    fireEvent.click(screen.getByLabelText("Show Size column"));
    expect(props.onLayoutChange).toHaveBeenLastCalledWith({ ...layout, hiddenColumns: [] });
    expect(disabledReason(button("Move Details column left"))).toBe("Details is already the first column");
    expect(disabledReason(button("Move Actions column right"))).toBe("Actions is already the last column");
    fireEvent.click(button("Move Details column left"));
    expect(props.onLayoutChange).toHaveBeenCalledTimes(1);
    fireEvent.click(button("Move Pushed column left"));
    expect((props.onLayoutChange as ReturnType<typeof vi.fn>).mock.lastCall![0].columnOrder.slice(7, 9)).toEqual(["pushed", "added"]);
    fireEvent.click(button("Reset column widths"));
    expect(props.onLayoutChange).toHaveBeenLastCalledWith({ ...layout, columnWidths: {} });
    fireEvent.click(button("Compact"));
    fireEvent.click(button("Comfortable"));
    expect(props.onLayoutChange).toHaveBeenCalledTimes(4);
    expect(props.onLayoutChange).toHaveBeenLastCalledWith({ ...layout, density: "comfortable" });
  });

  it("moves the focus up and down its lines with the arrows, keeping the place in the line", () => {
    setup({ layout: { ...defaultTableState().layout, columnWidths: { stars: 100 } } });
    fireEvent.click(button("Customize table columns"));
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    const order = defaultTableState().layout.columnOrder;
    const first = TABLE_COLUMNS.find((column) => column.id === order[0])!.label;
    const second = TABLE_COLUMNS.find((column) => column.id === order[1])!.label;
    button("Comfortable").focus();
    press("ArrowUp");
    expect(document.activeElement).toBe(button("Comfortable"));
    press("ArrowDown");
    expect(document.activeElement).toBe(button(`Move ${first} column left`));
    press("ArrowDown");
    expect(document.activeElement).toBe(button(`Move ${second} column left`));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown", shiftKey: true });
    expect(document.activeElement).toBe(button(`Move ${second} column left`));
    press("ArrowUp");
    press("ArrowUp");
    expect(document.activeElement).toBe(button("Comfortable"));
    button("Compact").focus();
    press("ArrowDown");
    expect(document.activeElement).toBe(screen.getByLabelText(`Hide ${first} column`));
    for (let i = 0; i < order.length + 2; i += 1) press("ArrowDown");
    expect(document.activeElement).toBe(button("Reset column widths"));
  });

  it("offers no width reset while no width is stored", () => {
    setup();
    fireEvent.click(button("Customize table columns"));
    expect(screen.queryByRole("button", { name: "Reset column widths" })).toBeNull();
  });
});
