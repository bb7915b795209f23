/// Whether `element` holds the focus the keyboard gave it (what the toolkit's focus rings and
/// tooltips follow); false where the browser does not know the selector.
export function focusVisible(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return false;
  }
}
