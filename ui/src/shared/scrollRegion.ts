// A part that scrolls by itself and holds no control of its own (a README, a list of names) is a
// Tab stop named for screen readers: the real engine focuses no scroller on its own, so the arrows
// and Page keys reach the part only through a focus inside it.

/// The class the page's stylesheet rings on keyboard focus.
export const SCROLL_REGION_CLASS = "q-scroll-region";

/// What such a part's element takes, with its `name` and any class of its own.
export function scrollRegion(name: string, className?: string) {
  return { tabIndex: 0, role: "region", "aria-label": name, className: className ? `${SCROLL_REGION_CLASS} ${className}` : SCROLL_REGION_CLASS } as const;
}
