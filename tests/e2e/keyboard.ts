// What a keyboard user meets on the focused control: its name, the description Chromium's
// accessibility tree gives it, and the reason a control unavailable for one says.
import type { Locator, Page } from "playwright-core";

/// The accessible name and description the browser gives the element, as a screen reader hears it.
export async function heard(current: Page, target: Locator): Promise<{ name: string; description: string }> {
  await target.evaluate((element) => element.setAttribute("data-heard", ""));
  const session = await current.context().newCDPSession(current);
  try {
    const { root } = await session.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await session.send("DOM.querySelector", { nodeId: root.nodeId, selector: "[data-heard]" });
    const { nodes } = await session.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    const node = nodes[0] as { name?: { value?: string }; description?: { value?: string } };
    return { name: node.name?.value ?? "", description: node.description?.value ?? "" };
  } finally {
    await target.evaluate((element) => element.removeAttribute("data-heard"));
    await session.detach();
  }
}

/// What the focused element is, by its name.
export const focusedName = (current: Page) =>
  current.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    return active?.getAttribute("aria-label") ?? active?.innerText?.trim() ?? "";
  });

/// The focused element, once keyboard focus opened its tooltip, and the text it points to.
export async function focusedReason(current: Page): Promise<{ disabled: string | null; reason: string }> {
  await current.waitForFunction(() => {
    const id = document.activeElement?.getAttribute("aria-describedby");
    return !!id && !!document.getElementById(id)?.textContent;
  });
  return current.evaluate(() => {
    const active = document.activeElement!;
    return { disabled: active.getAttribute("aria-disabled"), reason: document.getElementById(active.getAttribute("aria-describedby")!)!.textContent! };
  });
}

/// Presses `key` until `target` has the focus; fails after a dozen presses.
export async function reach(current: Page, target: Locator, key = "Tab"): Promise<void> {
  for (let i = 0; i < 12; i += 1) {
    await current.keyboard.press(key);
    if (await target.evaluate((element) => element === document.activeElement)) return;
  }
  throw new Error(`12 presses of ${key} did not reach ${await target.evaluate((element) => element.outerHTML.slice(0, 80))}`);
}

/// How the focused element shows that it has the focus: "drawn" when it matches :focus-visible and
/// draws a ring (its own outline, or that of the box around a hidden input such as a checkbox's)
/// or, as a field, the thicker border of its box; else what it is and what is missing.
export const focusDrawn = (current: Page) =>
  current.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    if (!active || active === document.body) return "nothing focused";
    const what = active.outerHTML.slice(0, 100);
    if (!active.matches(":focus-visible")) return `not :focus-visible: ${what}`;
    if (active.tabIndex < 0 && !active.closest('[role="menu"], [role="listbox"], table')) return `a frame (tab index -1): ${what}`;
    const ring = [active, active.parentElement].some((element) => {
      if (!element) return false;
      const style = getComputedStyle(element);
      return style.opacity !== "0" && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
    });
    const border = [...(active.parentElement?.querySelectorAll("fieldset") ?? [])].some((box) => parseFloat(getComputedStyle(box).borderTopWidth) >= 2);
    return ring || border ? "drawn" : `no ring: ${what}`;
  });

/// The focused control's tooltip shows: Escape closes it, and only it, as the innermost layer; what
/// holds the control closes on the next Escape.
export async function escapeTooltip(current: Page): Promise<void> {
  await current.getByRole("tooltip").last().waitFor();
  await current.keyboard.press("Escape");
  for (let waited = 0; waited < 100 && (await current.getByRole("tooltip").count()) > 0; waited++) await current.waitForTimeout(50);
  if ((await current.getByRole("tooltip").count()) > 0) throw new Error("Escape left a tooltip showing");
}
