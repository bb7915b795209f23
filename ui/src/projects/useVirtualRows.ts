import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent } from "react";
import { flushSync } from "react-dom";
import { covers, drawPlan, rowKeys, rowOffsets, rowRange, type DrawItem, type RowRange } from "./virtualRows";

let remembered: { layoutKey: string; heights: ReadonlyMap<string, number> } = { layoutKey: "", heights: new Map() };
/// The scroller's last measured height: a table drawn again starts with it, so its first drawing
/// already fits the viewport and is not drawn a second time once measured.
let rememberedViewport = 0;

/// Drawn beyond each edge of the viewport, so short scrolls and Tab find their rows mounted.
const OVERSCAN_PX = 240;

export interface VirtualRows {
  plan: DrawItem[];
  scrollerRef: (element: HTMLDivElement | null) => void;
  bodyRef: (element: HTMLTableSectionElement | null) => void;
  onScroll: () => void;
  onFocus: (event: FocusEvent) => void;
  /// The React key of a drawn row, by its id.
  keyOf: (id: string) => string;
}

/// Runs `run` after the next frame has painted, not in the tasks queued right behind its paint;
/// answers the cancel.
function afterPaint(run: () => void): () => void {
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(run);
  });
  return () => cancelAnimationFrame(frame);
}

let keysMade = 0;
const freshKey = () => `row-${(keysMade += 1)}`;

/// Whether a row that is no longer drawn may hand its elements to another: not while a menu,
/// dialog or drawer is open, which may belong to it (rows hold their own menus and dialogs), nor
/// while it holds the focus. An open one hides the rest of the page, the table included, from
/// assistive technology.
function mayPassOn(body: HTMLElement | null): (id: string) => boolean {
  if (body?.closest("[aria-hidden='true']")) return () => false;
  const focused = body?.contains(document.activeElement) ? document.activeElement!.closest("tr[data-row-id]")?.getAttribute("data-row-id") : null;
  return (id) => id !== focused;
}

/// Draws only the rows of `ids` near the scrolled viewport of the element given to `scrollerRef`.
/// Heights of drawn rows (`tr[data-row-id]` in the body) are measured after every render; a change
/// draws again before the frame paints only where the rows left part of the viewport empty, else
/// after it. Rows not drawn yet count with the average, and all are forgotten when `layoutKey` (what
/// changes row heights everywhere: density, widths, columns) changes. Without a known viewport
/// (before the first layout, or where nothing is laid out) the window's height stands in for it.
/// The rows of `keep` are drawn wherever the table is scrolled, as is the row holding the focus. A
/// new list of rows draws those in view first and the margin around them a frame later.
export function useVirtualRows(
  ids: readonly string[],
  layoutKey: string,
  fallbackRowHeight: number,
  keep: readonly string[] = [],
): VirtualRows {
  const scroller = useRef<HTMLDivElement | null>(null);
  const body = useRef<HTMLTableSectionElement | null>(null);
  // A table drawn again (a return from another view) starts from the heights measured last time.
  const heights = useRef<Map<string, number>>(null!);
  heights.current ??= new Map(remembered.layoutKey === layoutKey ? remembered.heights : []);
  const measuredFor = useRef(layoutKey);
  const scrollTop = useRef(0);
  /// How far the last scroll moved, at most two viewports: drawn ahead in its direction.
  const lead = useRef(0);
  const lastRange = useRef<RowRange | null>(null);
  const [measured, setMeasured] = useState(0);
  /// The scroller's height; a change of it draws again only where it changes the rows to draw.
  const viewportHeight = useRef(rememberedViewport);
  const [, setRedrawn] = useState(0);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  /// The rows whose margin may be drawn (see below).
  const [marginFor, setMarginFor] = useState<readonly string[] | null>(null);
  const committedKeys = useRef<ReadonlyMap<string, string>>(new Map());
  /// Cancels the drawing asked for after the frame for rows measured anew, if one is.
  const remeasure = useRef<(() => void) | null>(null);

  if (measuredFor.current !== layoutKey) {
    measuredFor.current = layoutKey;
    heights.current.clear();
  }

  const offsets = useMemo(() => {
    let sum = 0;
    for (const height of heights.current.values()) sum += height;
    const average = heights.current.size > 0 ? sum / heights.current.size : fallbackRowHeight;
    return rowOffsets(ids.length, (index) => heights.current.get(ids[index]) ?? average);
    // `measured` and `layoutKey` stand for the contents of `heights`.
  }, [ids, measured, layoutKey, fallbackRowHeight]);
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;

  const viewport = viewportHeight.current > 0 ? viewportHeight.current : window.innerHeight;
  let range = rowRange(offsets, scrollTop.current, viewport, OVERSCAN_PX, lastRange.current, lead.current);
  // New rows in the margin wait a frame: a new set of rows (a search, a sort, the first table)
  // paints the rows in view without first drawing those nobody sees yet. Margin rows already drawn
  // stay.
  const drawnBefore: number[] = [];
  let marginDeferred = false;
  if (marginFor !== ids) {
    const inView = rowRange(offsets, scrollTop.current, viewport, 0, null, lead.current);
    for (let i = range.start; i < range.end; i += 1) {
      if (i >= inView.start && i < inView.end) continue;
      if (committedKeys.current.has(ids[i])) drawnBefore.push(i);
      else marginDeferred = true;
    }
    if (marginDeferred) range = inView;
  }
  lastRange.current = range;
  const kept = [focusedId, ...keep].map((id) => (id === null ? -1 : ids.indexOf(id)));
  if (marginDeferred) kept.push(...drawnBefore);
  const keptKey = kept.join(" ");
  // `keptKey` stands for `kept`.
  const plan = useMemo(() => drawPlan(offsets, range, kept), [offsets, range, keptKey]);
  // Rows that come into view take over the elements of rows that left it.
  const keys = useMemo(
    () =>
      rowKeys(
        committedKeys.current,
        plan.flatMap((item) => (item.kind === "row" ? [ids[item.index]] : [])),
        mayPassOn(body.current),
        freshKey,
      ),
    [plan, ids],
  );
  useLayoutEffect(() => {
    committedKeys.current = keys;
  }, [keys]);
  useLayoutEffect(() => {
    if (!marginDeferred) return;
    // After the frame that shows the rows in view.
    return afterPaint(() => setMarginFor(ids));
  }, [marginDeferred, ids]);

  const onScroll = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    const height = element.clientHeight > 0 ? element.clientHeight : window.innerHeight;
    const moved = element.scrollTop - scrollTop.current;
    // A slow scroll stays within the margin; a fast one (the thumb dragged) draws ahead.
    lead.current = Math.abs(moved) > OVERSCAN_PX / 2 ? Math.max(-2 * height, Math.min(2 * height, moved)) : 0;
    scrollTop.current = element.scrollTop;
    const next = rowRange(offsetsRef.current, scrollTop.current, height, OVERSCAN_PX, lastRange.current, lead.current);
    if (next === lastRange.current) return;
    // A jump past the drawn rows (the scroll bar's thumb dragged, a page key) is drawn before this
    // frame paints, which would otherwise show the table empty; a scroll within the margin waits.
    if (covers(offsetsRef.current, lastRange.current, scrollTop.current, height)) setRedrawn((count) => count + 1);
    else flushSync(() => setRedrawn((count) => count + 1));
  }, []);

  const observer = useRef<ResizeObserver | null>(null);
  const scrollerRef = useCallback((element: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    scroller.current = element;
    if (!element) return;
    /// Whether the height changed.
    const measure = () => {
      rememberedViewport = element.clientHeight;
      if (rememberedViewport === viewportHeight.current) return false;
      viewportHeight.current = rememberedViewport;
      return true;
    };
    const observed = typeof ResizeObserver !== "undefined";
    // A table drawn again starts from the height measured last time and leaves it to the observer's
    // first report, after the browser's own layout, to tell whether it still holds: reading it here
    // would lay out the page once more in the middle of drawing it.
    let width = -1;
    let height = -1;
    if (rememberedViewport === 0 || !observed) {
      if (measure()) setRedrawn((count) => count + 1);
      [width, height] = [element.clientWidth, element.clientHeight];
    }
    if (!observed) return;
    // A view kept hidden under another is not laid out: nothing is measured until it shows again,
    // when its scroll position may have been reset.
    let hidden = false;
    observer.current = new ResizeObserver(() => {
      if (element.clientWidth === 0 && element.clientHeight === 0) {
        hidden = true;
        return;
      }
      if (hidden) {
        hidden = false;
        onScroll();
      }
      if (element.clientWidth === width && element.clientHeight === height) return;
      // A new width can wrap cells differently, so it re-measures the rows too.
      const rewrapped = width !== -1 && element.clientWidth !== width;
      [width, height] = [element.clientWidth, element.clientHeight];
      if (!measure() && !rewrapped) return;
      if (rewrapped) setMeasured((count) => count + 1);
      // A taller or shorter viewport within the drawn rows (a strip above the table shown or gone)
      // draws nothing new.
      else if (rowRange(offsetsRef.current, scrollTop.current, height, OVERSCAN_PX, lastRange.current, lead.current) !== lastRange.current)
        setRedrawn((count) => count + 1);
    });
    observer.current.observe(element);
  }, [onScroll]);
  const bodyRef = useCallback((element: HTMLTableSectionElement | null) => {
    body.current = element;
  }, []);

  const measureRows = useCallback(() => {
    const element = body.current;
    if (!element) return;
    let changed = false;
    const placed = offsetsRef.current;
    let top = Infinity;
    let bottom = -Infinity;
    for (const row of element.querySelectorAll<HTMLElement>(":scope > tr[data-row-id]")) {
      const box = row.getBoundingClientRect();
      top = Math.min(top, box.top);
      bottom = Math.max(bottom, box.bottom);
      const height = box.height;
      const id = row.dataset.rowId;
      if (!id || height <= 0) continue;
      const known = heights.current.get(id);
      if (known !== undefined && Math.abs(known - height) <= 0.5) continue;
      heights.current.set(id, height);
      // A new row as tall as the room it was drawn in moves nothing: no second drawing for it.
      const index = Number(row.getAttribute("aria-rowindex")) - 2;
      const room = index >= 0 && index + 1 < placed.length ? placed[index + 1] - placed[index] : NaN;
      if (known !== undefined || !(Math.abs(room - height) <= 0.5)) changed = true;
    }
    remembered = { layoutKey: measuredFor.current, heights: heights.current };
    if (!changed) return;
    // Rows that still fill the viewport show right as they are: the gaps follow after the frame.
    const view = scroller.current?.getBoundingClientRect();
    // The header's cells stick; the header row itself scrolls away with the rows.
    const head = element.parentElement?.querySelector(":scope > thead th")?.getBoundingClientRect();
    const filled = view !== undefined && top <= Math.max(view.top, head?.bottom ?? view.top) + 0.5 && bottom >= view.bottom - 0.5;
    if (!filled) {
      remeasure.current?.();
      remeasure.current = null;
      setMeasured((count) => count + 1);
      return;
    }
    remeasure.current ??= afterPaint(() => {
      remeasure.current = null;
      setMeasured((count) => count + 1);
    });
  }, []);
  useEffect(() => () => remeasure.current?.(), []);
  useLayoutEffect(() => {
    measureRows();
  });

  const onFocus = useCallback((event: FocusEvent) => {
    const row = (event.target as Element).closest("tr[data-row-id]");
    const id = row?.getAttribute("data-row-id") ?? null;
    if (id !== null) setFocusedId(id);
  }, []);

  const keyOf = (id: string) => keys.get(id) ?? id;
  return { plan, scrollerRef, bodyRef, onScroll, onFocus, keyOf };
}
