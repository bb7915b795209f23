import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { ToggleGroup, type ToggleItem } from "./controls";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(cleanup);

type Value = "a" | "b" | "c" | "d";

const items = (disabled: Value[] = []): ToggleItem<Value>[] =>
  (["a", "b", "c", "d"] as const).map((value) => ({ value, content: value.toUpperCase(), tooltip: `about ${value}`, disabled: disabled.includes(value) }));

function Bar({ initial = null, disabled = [] }: { initial?: Value | null; disabled?: Value[] }) {
  const [value, setValue] = useState<Value | null>(initial);
  return <ToggleGroup items={items(disabled)} value={value} onChange={setValue} />;
}

const button = (name: string) => screen.getByRole("button", { name });
const tabStops = () => screen.getAllByRole("button").filter((element) => element.tabIndex === 0).map((element) => element.textContent);

describe("ToggleGroup", () => {
  it("is one Tab stop: the pressed button, else the first enabled one, then the last focused", () => {
    const { unmount } = render(<Bar disabled={["a"]} />);
    expect(tabStops()).toStrictEqual(["B"]);
    unmount();
    render(<Bar initial="c" disabled={["a"]} />);
    expect(tabStops()).toStrictEqual(["C"]);
    fireEvent.focus(button("D"));
    expect(tabStops()).toStrictEqual(["D"]);
  });

  it.each([
    // From the focused button, a key moves the focus among all buttons, disabled ones included
    // (they tell why they are disabled), wrapping around.
    { from: "B", key: "ArrowRight", to: "C" },
    { from: "D", key: "ArrowRight", to: "A" },
    { from: "A", key: "ArrowLeft", to: "D" },
    { from: "D", key: "Home", to: "A" },
    { from: "B", key: "End", to: "D" },
    // Other keys, and arrows with a modifier, leave the focus where it is.
    { from: "B", key: "ArrowDown", to: "B" },
    { from: "B", key: "ArrowRight", shiftKey: true, to: "B" },
  ])("$key from $from focuses $to", ({ from, key, shiftKey = false, to }) => {
    render(<Bar disabled={["a", "c"]} />);
    act(() => button(from).focus());
    fireEvent.keyDown(button(from), { key, shiftKey });
    expect(document.activeElement).toBe(button(to));
  });

  it("describes each button by its tooltip, and keeps a disabled one focusable, its click doing nothing", () => {
    const onChange = vi.fn();
    render(<ToggleGroup items={items(["c"])} value={null} onChange={onChange} />);
    const disabled = button("C");
    expect(disabled.hasAttribute("disabled")).toBe(false);
    expect(disabled.getAttribute("aria-disabled")).toBe("true");
    // Closed, the tooltip is the button's title, which describes it.
    expect(disabled.getAttribute("aria-description")).toBe("about c");
    expect(button("B").getAttribute("aria-description")).toBe("about b");
    fireEvent.click(disabled);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("presses the clicked button and releases the pressed one on a second click", () => {
    const onChange = vi.fn();
    const { rerender } = render(<ToggleGroup items={items()} value={null} onChange={onChange} />);
    fireEvent.click(button("B"));
    expect(onChange).toHaveBeenLastCalledWith("b");
    rerender(<ToggleGroup items={items()} value="b" onChange={onChange} />);
    expect(button("B").getAttribute("aria-pressed")).toBe("true");
    expect(button("A").getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(button("B"));
    expect(onChange).toHaveBeenLastCalledWith(null);
  });
});
