// A field of a draft is held only for a reason of its own, and never under the focus it had
// before that reason came.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { DraftCheckbox, DraftField } from "./DraftField";
import { disabledReason } from "./testing";

afterEach(cleanup);

const REASON = "Tick the box first";

describe("a draft's field", () => {
  it.each([
    ["a text field", (reason: string | null) => <DraftField label="Name" value="" reason={reason} onChange={() => {}} />, () => screen.getByRole("textbox", { name: "Name" })],
    ["a checkbox", (reason: string | null) => <DraftCheckbox checked={false} reason={reason} onChange={() => {}} />, () => screen.getByRole("checkbox")],
  ])("%s held while it has had the focus since it was usable only once it loses it", (_, field, element) => {
    const page = (reason: string | null) => (
      <>
        {field(reason)}
        <button type="button">Elsewhere</button>
      </>
    );
    const { rerender } = render(page(null));
    act(() => element().focus());
    rerender(page(REASON));
    expect(disabledReason(element())).toBeNull();
    expect(element().hasAttribute("readonly")).toBe(false);
    act(() => screen.getByRole("button", { name: "Elsewhere" }).focus());
    expect(disabledReason(element())).toBe(REASON);
    // Focused while held, it stays held and lets go as soon as the reason does.
    act(() => element().focus());
    expect(disabledReason(element())).toBe(REASON);
    rerender(page(null));
    expect(disabledReason(element())).toBeNull();
    expect(document.activeElement).toBe(element());
  });

  it("held, ignores a change and keeps its value", () => {
    let changes = 0;
    render(<DraftCheckbox checked={false} reason={REASON} onChange={() => (changes += 1)} />);
    fireEvent.click(screen.getByRole("checkbox"));
    expect(changes).toBe(0);
  });
});
