import { afterEach, describe, expect, it } from "vitest";
import { keepFocusAfterModals } from "./focusKeeper";

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  document.body.replaceChildren();
});

/// A page with its main control, and a dialog drawn as a child of the body with a focused button.
function page() {
  const main = document.createElement("button");
  main.textContent = "main";
  const opener = document.createElement("button");
  opener.textContent = "opener";
  document.body.append(main, opener);
  const openDialog = () => {
    const modal = document.createElement("div");
    modal.setAttribute("role", "presentation");
    const inside = document.createElement("button");
    modal.append(inside);
    document.body.append(modal);
    inside.focus();
    return { modal, inside };
  };
  stop = keepFocusAfterModals(() => main);
  return { main, opener, openDialog };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("keepFocusAfterModals", () => {
  it("gives the main control the focus a closed dialog would drop to the body", async () => {
    const { main, openDialog } = page();
    const { modal } = openDialog();
    modal.remove();
    await settle();
    expect(document.activeElement).toBe(main);
  });

  it("leaves the focus where the dialog gave it back, and alone outside dialogs", async () => {
    const { main, opener, openDialog } = page();
    const { modal } = openDialog();
    opener.focus();
    modal.remove();
    await settle();
    expect(document.activeElement).toBe(opener);

    // A control of the page that goes is the page's own business.
    const row = document.createElement("button");
    document.body.append(row);
    row.focus();
    row.remove();
    await settle();
    expect(document.activeElement).not.toBe(main);
  });
});
