// Helpers for the page's unit tests.

/// The reason a control disabled with one says (its description), as long as it stays focusable;
/// null for an enabled control, and for a natively disabled one, which the keyboard never reaches.
export function disabledReason(element: Element): string | null {
  return element.getAttribute("aria-disabled") === "true" && !element.hasAttribute("disabled") ? element.getAttribute("aria-description") : null;
}
