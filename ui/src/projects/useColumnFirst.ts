import { useCallback, useRef, type FocusEvent } from "react";
import { focusVisible } from "../shared/focusVisible";
import { revealDistance, wheelForColumn, wheelPixels, type Span } from "./outerScroll";

/// The nearest ancestor that scrolls vertically, or null; with `now`, only one that can scroll now.
export function scrollingColumn(element: HTMLElement, now = true): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && (!now || node.scrollHeight > node.clientHeight)) return node;
  }
  return null;
}

const spanOf = (element: HTMLElement): Span => {
  const box = element.getBoundingClientRect();
  return { top: box.top, bottom: box.bottom };
};

/// The part of a scrolling box that shows, in the same coordinates.
export const viewOf = (column: HTMLElement): Span => {
  const top = column.getBoundingClientRect().top + column.clientTop;
  return { top, bottom: top + column.clientHeight };
};

/// For a table that scrolls inside a column that scrolls too (a short window): a wheel over the
/// table scrolls the column first until the table is in sight, then the table's rows; the keyboard
/// focus entering the table brings it into sight as well (a click's focus does not: the table
/// would move under the pointer between the press and the release). Gives the table's scroller a
/// ref and a focus handler, and `reveal` for the keys that move the focus inside the table.
export function useColumnFirst() {
  const detach = useRef<(() => void) | null>(null);
  const scroller = useRef<HTMLElement | null>(null);

  const ref = useCallback((element: HTMLElement | null) => {
    detach.current?.();
    detach.current = null;
    scroller.current = element;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      // Ctrl with the wheel zooms; Shift scrolls sideways.
      if (event.ctrlKey || event.shiftKey || Math.abs(event.deltaY) < Math.abs(event.deltaX)) return;
      const column = scrollingColumn(element);
      if (!column) return;
      const delta = wheelPixels(event.deltaY, event.deltaMode, 16, column.clientHeight);
      const taken = wheelForColumn(delta, spanOf(element), viewOf(column));
      if (taken === 0) return;
      const before = column.scrollTop;
      column.scrollTop += taken;
      // A column that did not move (at its end, or short of the table by less than the whole pixel
      // some engines scroll by) leaves the wheel to the rows: else no wheel would ever reach them.
      if (column.scrollTop !== before) event.preventDefault();
    };
    // Not passive: a wheel the column takes must not scroll the rows as well.
    element.addEventListener("wheel", onWheel, { passive: false });
    detach.current = () => element.removeEventListener("wheel", onWheel);
  }, []);

  /// Brings the table into sight in the column.
  const reveal = useCallback(() => {
    const element = scroller.current;
    const column = element && scrollingColumn(element);
    if (!column) return;
    const distance = revealDistance(spanOf(element), viewOf(column));
    if (distance !== 0) column.scrollTop += distance;
  }, []);

  const onFocus = useCallback(
    (event: FocusEvent) => {
      const element = scroller.current;
      if (!element || element.contains(event.relatedTarget as Node | null) || !focusVisible(event.target as Element)) return;
      reveal();
    },
    [reveal],
  );

  return { ref, onFocus, reveal };
}
