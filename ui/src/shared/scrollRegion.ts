// A part that scrolls by itself and holds no control of its own (a README, a list of names) is a
// Tab stop named for screen readers: the real engine focuses no scroller on its own, so the arrows
// and Page keys reach the part only through a focus inside it.

/// The class the page's stylesheet rings on keyboard focus.
export const SCROLL_REGION_CLASS = "q-scroll-region";

/// What such a part's element takes, with its `name` and any class of its own.
export function scrollRegion(name: string, className?: string) {
  return { tabIndex: 0, role: "region", "aria-label": name, className: className ? `${SCROLL_REGION_CLASS} ${className}` : SCROLL_REGION_CLASS } as const;
}

/// The same for an element the page fills itself (a README's code block): `name` makes it such a
/// part, null takes back only what an earlier call gave.
export function markScrollRegion(element: HTMLElement, name: string | null) {
  if (name !== null) {
    const { tabIndex, role, className } = scrollRegion(name);
    element.tabIndex = tabIndex;
    element.setAttribute("role", role);
    element.setAttribute("aria-label", name);
    element.classList.add(className);
  } else if (element.classList.contains(SCROLL_REGION_CLASS)) {
    for (const attribute of ["tabindex", "role", "aria-label"]) element.removeAttribute(attribute);
    element.classList.remove(SCROLL_REGION_CLASS);
  }
}
