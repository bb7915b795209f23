import { describe, expect, it } from "vitest";
import { renderHook } from "@testing-library/react";
import { useColumnFirst } from "./useColumnFirst";

/// A column that scrolls, holding the table's scroller, laid out by hand: the column shows 100 to
/// 600 on the screen; the table's box starts at `tableTop` minus the column's scroll. `step` is how
/// the engine keeps a scroll offset (whole pixels in some).
function layout(tableTop: number, tableHeight: number, maxScroll: number, step: (offset: number) => number) {
  const column = document.createElement("div");
  column.style.overflowY = "auto";
  const scroller = document.createElement("div");
  column.appendChild(scroller);
  document.body.appendChild(column);
  let offset = 0;
  Object.defineProperties(column, {
    scrollTop: { get: () => offset, set: (value: number) => (offset = Math.max(0, Math.min(maxScroll, step(value)))) },
    scrollHeight: { get: () => 500 + maxScroll },
    clientHeight: { get: () => 500 },
    clientTop: { get: () => 0 },
  });
  column.getBoundingClientRect = () => ({ top: 100, bottom: 600 }) as DOMRect;
  scroller.getBoundingClientRect = () => ({ top: tableTop - offset, bottom: tableTop - offset + tableHeight }) as DOMRect;
  const { result } = renderHook(() => useColumnFirst());
  result.current.ref(scroller);
  const wheel = (deltaY: number) => {
    const event = new WheelEvent("wheel", { deltaY, cancelable: true, bubbles: true });
    scroller.dispatchEvent(event);
    return { prevented: event.defaultPrevented, scrolled: offset };
  };
  return { wheel, done: () => column.remove() };
}

describe("a wheel over the table in a column that scrolls", () => {
  it("scrolls the column until the table is in sight, then leaves the wheel to the rows", () => {
    const { wheel, done } = layout(450, 400, 400, (value) => value);
    expect(wheel(100)).toEqual({ prevented: true, scrolled: 100 });
    expect(wheel(100)).toEqual({ prevented: true, scrolled: 200 });
    // The table's box ends 50 px below the view: the column takes that much, then the rows the rest.
    expect(wheel(100)).toEqual({ prevented: true, scrolled: 250 });
    expect(wheel(100)).toEqual({ prevented: false, scrolled: 250 });
    done();
  });

  it.each([
    // Whole-pixel offsets: the table's box ends 0.6 px below the view, which the column never closes.
    ["short of the table by less than a pixel", 200.6, 200, (value: number) => Math.trunc(value)],
    // The column's end comes 50 px before the table is wholly in sight.
    ["at the column's end", 300, 50, (value: number) => value],
  ])("leaves the wheel to the rows when the column cannot move: %s", (_name, tableTop, maxScroll, step) => {
    const { wheel, done } = layout(tableTop, 400, maxScroll, step);
    const first = wheel(500);
    expect(first.scrolled).toBe(Math.min(maxScroll, Math.trunc(tableTop + 400 - 600)));
    expect(wheel(100).prevented).toBe(false);
    expect(wheel(100).prevented).toBe(false);
    done();
  });
});
