import { afterEach, describe, expect, it } from "vitest";
import { keepFocus, keepFocusInPage } from "./focusKeeper";

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  document.body.replaceChildren();
});

function button(text: string, parent: Element) {
  const element = document.createElement("button");
  element.textContent = text;
  parent.append(element);
  return element;
}

/// A page with its main control, and dialogs drawn as children of the body as the toolkit draws
/// them: an outer layer holding a frame that its focus trap focuses (tabindex -1), around a form
/// and a row of actions.
function page() {
  const root = document.createElement("div");
  document.body.append(root);
  const main = button("main", root);
  const opener = button("opener", root);
  const openDialog = () => {
    const layer = document.createElement("div");
    layer.setAttribute("role", "presentation");
    const frame = document.createElement("div");
    frame.setAttribute("role", "presentation");
    frame.tabIndex = -1;
    const form = document.createElement("div");
    const field = document.createElement("input");
    form.append(field);
    const actions = document.createElement("div");
    const cancel = button("Cancel", actions);
    const confirm = button("Confirm", actions);
    frame.append(form, actions);
    layer.append(frame);
    document.body.append(layer);
    return { layer, frame, form, field, actions, cancel, confirm };
  };
  stop = keepFocus(() => main);
  return { root, main, opener, openDialog };
}

/// Lets the observers run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the focus kept through dialogs", () => {
  it("gives the main control the focus a closed dialog would drop, and leaves one given back alone", async () => {
    const { main, opener, openDialog } = page();
    const first = openDialog();
    first.confirm.focus();
    first.layer.remove();
    await settle();
    expect(document.activeElement).toBe(main);

    const second = openDialog();
    second.confirm.focus();
    opener.focus();
    second.layer.remove();
    await settle();
    expect(document.activeElement).toBe(opener);
  });

  it("goes to the control focused before in the dialog when the focused one goes (a form closing)", async () => {
    const { openDialog } = page();
    const dialog = openDialog();
    dialog.field.focus();
    dialog.cancel.focus();
    dialog.actions.remove();
    await settle();
    expect(document.activeElement).toBe(dialog.field);
  });

  it("takes the first control of what is left, waiting while the dialog works, off the trap's frame", async () => {
    const { openDialog } = page();
    const dialog = openDialog();
    dialog.confirm.focus();
    // The dialog works: its content gives way to a spinner, and the trap catches the focus.
    dialog.form.remove();
    dialog.actions.remove();
    dialog.frame.focus();
    await settle();
    expect(document.activeElement).toBe(dialog.frame);
    // Its result shows.
    const close = button("Close", dialog.frame);
    await settle();
    expect(document.activeElement).toBe(close);
  });

  it("takes a control back from the frame when the focused one is disabled", async () => {
    const { openDialog } = page();
    const dialog = openDialog();
    dialog.field.focus();
    dialog.field.disabled = true;
    dialog.frame.focus();
    await settle();
    expect(document.activeElement).toBe(dialog.cancel);
  });

  it("gives a field disabled and enabled again before the trap caught the focus its focus back", async () => {
    const { openDialog } = page();
    const dialog = openDialog();
    dialog.field.focus();
    // A save refused at once: the field is disabled (the engine drops its focus) and enabled again.
    dialog.field.disabled = true;
    await settle();
    dialog.field.blur();
    dialog.field.disabled = false;
    await settle();
    expect(document.activeElement).toBe(dialog.field);
    // The same when the trap catches the dropped focus on the frame only after it.
    dialog.field.disabled = true;
    await settle();
    dialog.field.blur();
    dialog.field.disabled = false;
    dialog.frame.focus();
    await settle();
    expect(document.activeElement).toBe(dialog.field);
  });

  it("gives a dialog that opens in place of a gone opener its first control, not its frame", async () => {
    const { openDialog } = page();
    const menu = openDialog();
    menu.confirm.focus();
    menu.layer.remove();
    const result = openDialog();
    result.frame.focus();
    await settle();
    expect(document.activeElement).toBe(result.field);
  });

  it("leaves a dialog's frame alone when nothing was lost (a click on its empty space)", async () => {
    const { openDialog } = page();
    const dialog = openDialog();
    dialog.cancel.focus();
    dialog.frame.focus();
    await settle();
    expect(document.activeElement).toBe(dialog.frame);
  });
});

describe("a popover or drawer opening", () => {
  /// A popover or drawer as the toolkit draws it: its own box, which the trap focuses, in the layer.
  function openPopover(role: string | null) {
    const layer = document.createElement("div");
    layer.setAttribute("role", "presentation");
    const box = document.createElement("div");
    if (role) box.setAttribute("role", role);
    box.tabIndex = -1;
    const heading = document.createElement("h2");
    const hidden = button("hidden", box);
    hidden.hidden = true;
    const first = button("first", box);
    button("second", box);
    box.prepend(heading);
    layer.append(box);
    document.body.append(layer);
    return { box, first };
  }

  it.each([
    ["a popover", null],
    ["a drawer", "dialog"],
  ])("%s hands the focus its box takes from the opener to its first control, and keeps it after a click inside", async (_, role) => {
    const { opener } = page();
    opener.focus();
    const { box, first } = openPopover(role);
    box.focus();
    await settle();
    expect(document.activeElement).toBe(first);
    box.focus();
    await settle();
    expect(document.activeElement).toBe(box);
  });

  it("leaves a dialog's frame to the dialog's own first field", async () => {
    const { opener, openDialog } = page();
    opener.focus();
    const dialog = openDialog();
    dialog.frame.focus();
    await settle();
    expect(document.activeElement).toBe(dialog.frame);
  });
});

describe("the focus kept in the page", () => {
  it("leaves a lost control of the page to its part, which asks, and to the next key", async () => {
    const { root, main } = page();
    const gone = button("gone", root);
    gone.focus();
    gone.remove();
    await settle();
    expect(document.activeElement).toBe(document.body);
    keepFocusInPage();
    expect(document.activeElement).toBe(main);

    const other = button("other", root);
    other.focus();
    other.remove();
    const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    document.body.dispatchEvent(tab);
    expect(document.activeElement).toBe(main);
    expect(tab.defaultPrevented).toBe(true);
  });
});
