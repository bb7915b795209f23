import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { TabBar, TextInput } from "./controls";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(cleanup);

const ITEMS = (["one", "two", "three"] as const).map((value) => ({ value, label: value }));

function Bar() {
  const [value, setValue] = useState<(typeof ITEMS)[number]["value"]>("one");
  return (
    <>
      <TabBar items={ITEMS} value={value} onChange={setValue} />
      <output>{value}</output>
    </>
  );
}

const tab = (name: string) => screen.getByRole("tab", { name });

describe("TabBar", () => {
  it("is one Tab stop on the chosen tab, moves the focus by arrows without choosing, and chooses on a click", () => {
    render(<Bar />);
    expect(screen.getAllByRole("tab").map((element) => [element.textContent, element.tabIndex, element.getAttribute("aria-selected")])).toStrictEqual([
      ["one", 0, "true"],
      ["two", -1, "false"],
      ["three", -1, "false"],
    ]);
    for (const [from, key, to] of [
      ["one", "ArrowRight", "two"],
      ["three", "ArrowRight", "one"],
      ["one", "ArrowLeft", "three"],
      ["two", "End", "three"],
      ["three", "Home", "one"],
    ]) {
      tab(from).focus();
      fireEvent.keyDown(tab(from), { key });
      expect(document.activeElement).toBe(tab(to));
    }
    expect(screen.getByRole("status").textContent).toBe("one");
    fireEvent.click(tab("three"));
    expect(screen.getByRole("status").textContent).toBe("three");
    expect(tab("three").tabIndex).toBe(0);
  });
});

describe("TextInput", () => {
  it("is named by its label, described by its helper text, and floats the label once it holds text", () => {
    const { rerender } = render(<TextInput label="Name" value="" helperText="A note" onChange={() => {}} />);
    const input = screen.getByRole("textbox", { name: "Name" });
    expect(input.getAttribute("aria-describedby")).toBe(screen.getByText("A note").id);
    expect(input.closest(".q-field")!.classList.contains("q-filled")).toBe(false);
    rerender(<TextInput label="Name" value="cli" onChange={() => {}} />);
    expect(screen.getByRole("textbox", { name: "Name" }).closest(".q-field")!.classList.contains("q-filled")).toBe(true);
    expect(screen.getByRole("textbox", { name: "Name" }).hasAttribute("aria-describedby")).toBe(false);
  });
});
