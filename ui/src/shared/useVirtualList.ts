import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent } from "react";
import { flushSync } from "react-dom";
import { covers, drawPlan, parkedKeys, rowKeys, rowOffsets, rowRange, type DrawItem, type RowRange } from "./virtualList";
import { afterPaint } from "./idle";

/// What a list drawn again (a return from another view) starts from: the heights measured last
/// time, and the scroller's last height, so its first drawing already fits the viewport and is not
/// drawn a second time once measured. One per list that keeps it; a list without one starts afresh.
export interface VirtualMemory {
  layoutKey: string;
  heights: ReadonlyMap<string, number>;
  viewport: number;
}

export const virtualMemory = (): VirtualMemory => ({ layoutKey: "", heights: new Map(), viewport: 0 });

/// How a list's drawn items are found and placed.
export interface VirtualListOptions {
  /// What changes item heights everywhere (density, widths, columns): all are measured anew.
  layoutKey?: string;
  /// The height of an item before any is measured.
  fallbackHeight: number;
  /// Items drawn wherever the list is scrolled.
  keep?: readonly string[];
  /// The attribute of a drawn item (a child of the list element) holding its id.
  idAttribute?: string;
  /// The tag of the drawn items, where they are of one kind ("tr").
  tag?: string;
  /// An item element's index in the list; by default its `data-index`.
  indexOf?: (element: HTMLElement) => number;
  /// The bottom of what sticks at the scroller's top over the items (a table's header), if any.
  stickyBottom?: (list: HTMLElement) => number | undefined;
  /// Whether other content of the scroller comes before the list, whose place is then measured.
  placed?: boolean;
  /// The scroller's height until it is measured, where the window's would draw too much (a list
  /// inside a dialog); a guess short of it is corrected before the frame paints.
  viewportGuess?: number;
  memory?: VirtualMemory;
  /// Whether items a new list leaves out keep their elements, hidden, for its margin drawn a frame
  /// later (`parked`), rather than have them made anew (only for items that keep no state of their own).
  park?: boolean;
}

/// Drawn beyond each edge of the viewport, so short scrolls and Tab find their rows mounted.
const OVERSCAN_PX = 240;

export interface VirtualList {
  plan: DrawItem[];
  /// The element that scrolls; a list given none scrolls with its nearest scrolling ancestor.
  scrollerRef: (element: HTMLElement | null) => void;
  /// The element whose children are the drawn items (and the gaps).
  bodyRef: (element: HTMLElement | null) => void;
  onScroll: () => void;
  onFocus: (event: FocusEvent) => void;
  /// The React key of a drawn item, by its id: an item newly drawn takes over the elements of one
  /// that left (only for items that keep no state of their own).
  keyOf: (id: string) => string;
  /// Items no longer drawn whose elements wait, hidden, for the next drawing: their ids and keys.
  parked: ReadonlyMap<string, string>;
}

const NONE_PARKED: ReadonlyMap<string, string> = new Map();

let keysMade = 0;
const freshKey = () => `row-${(keysMade += 1)}`;

/// Whether an item that is no longer drawn may hand its elements to another: not while a menu,
/// dialog or drawer is open, which may belong to it (rows hold their own menus and dialogs), nor
/// while it holds the focus. An open one hides the rest of the page, the list included, from
/// assistive technology.
function mayPassOn(body: HTMLElement | null, item: string, idAttribute: string): (id: string) => boolean {
  if (body?.closest("[aria-hidden='true']")) return () => false;
  const focused = body?.contains(document.activeElement) ? document.activeElement!.closest(item)?.getAttribute(idAttribute) : null;
  return (id) => id !== focused;
}

const byDataIndex = (element: HTMLElement) => Number(element.dataset.index);

/// The nearest ancestor of `element` that scrolls by itself.
function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return null;
}

/// Draws only the items of `ids` near the scrolled viewport of the scroller. Heights of drawn
/// items (the list element's children that carry the id attribute) are measured after every
/// render; a change draws again before the frame paints only where the items left part of the
/// viewport empty, else after it. Items not drawn yet count with the average, and all are
/// forgotten when `layoutKey` changes. Without a known viewport (before the first layout, or where
/// nothing is laid out) the window's height stands in for it. The items of `keep` are drawn
/// wherever the list is scrolled, as is the item holding the focus. A new list of items draws those
/// in view first and the margin around them a frame later.
export function useVirtualList(ids: readonly string[], options: VirtualListOptions): VirtualList {
  const { layoutKey = "", fallbackHeight, keep = [], idAttribute = "data-item-id", tag = "", indexOf = byDataIndex, stickyBottom, placed = false, park = false, viewportGuess } = options;
  const item = `${tag}[${idAttribute}]`;
  const memory = useRef(options.memory ?? virtualMemory()).current;
  const scroller = useRef<HTMLElement | null>(null);
  const body = useRef<HTMLElement | null>(null);
  // A list drawn again (a return from another view) starts from the heights measured last time.
  const heights = useRef<Map<string, number>>(null!);
  heights.current ??= new Map(memory.layoutKey === layoutKey ? memory.heights : []);
  const measuredFor = useRef(layoutKey);
  const scrollTop = useRef(0);
  /// Where the list starts in the scroller's content (what comes before it, for a placed list).
  const listTop = useRef(0);
  /// How far the last scroll moved, at most two viewports: drawn ahead in its direction.
  const lead = useRef(0);
  const lastRange = useRef<RowRange | null>(null);
  const [measured, setMeasured] = useState(0);
  /// The scroller's height; a change of it draws again only where it changes the items to draw.
  const viewportHeight = useRef(memory.viewport);
  const [, setRedrawn] = useState(0);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  /// The items whose margin may be drawn (see below).
  const [marginFor, setMarginFor] = useState<readonly string[] | null>(null);
  const committedKeys = useRef<ReadonlyMap<string, string>>(new Map());
  /// Whether the drawing is a new list's first, which leaves its margin for the next frame.
  const newList = useRef(true);
  /// Cancels the drawing asked for after the frame for items measured anew, if one is.
  const remeasure = useRef<(() => void) | null>(null);

  if (measuredFor.current !== layoutKey) {
    measuredFor.current = layoutKey;
    heights.current.clear();
  }

  const offsets = useMemo(() => {
    let sum = 0;
    for (const height of heights.current.values()) sum += height;
    const average = heights.current.size > 0 ? sum / heights.current.size : fallbackHeight;
    return rowOffsets(ids.length, (index) => heights.current.get(ids[index]) ?? average);
    // `measured` and `layoutKey` stand for the contents of `heights`.
  }, [ids, measured, layoutKey, fallbackHeight]);
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;

  const viewport = viewportHeight.current > 0 ? viewportHeight.current : (viewportGuess ?? window.innerHeight);
  const position = () => scrollTop.current - listTop.current;
  let range = rowRange(offsets, position(), viewport, OVERSCAN_PX, lastRange.current, lead.current);
  // New items in the margin wait a frame: a new set of items (a search, a sort, the first list)
  // paints the items in view without first drawing those nobody sees yet. Margin items already
  // drawn stay.
  const drawnBefore: number[] = [];
  let marginDeferred = false;
  if (marginFor !== ids) {
    const inView = rowRange(offsets, position(), viewport, 0, null, lead.current);
    for (let i = range.start; i < range.end; i += 1) {
      if (i >= inView.start && i < inView.end) continue;
      if (committedKeys.current.has(ids[i])) drawnBefore.push(i);
      else marginDeferred = true;
    }
    if (marginDeferred) range = inView;
  }
  lastRange.current = range;
  newList.current = marginFor !== ids;
  const kept = [focusedId, ...keep].map((id) => (id === null ? -1 : ids.indexOf(id)));
  if (marginDeferred) kept.push(...drawnBefore);
  const keptKey = kept.join(" ");
  // `keptKey` stands for `kept`.
  const plan = useMemo(() => drawPlan(offsets, range, kept), [offsets, range, keptKey]);
  // Items that come into view take over the elements of items that left it.
  // A new list's first drawing keeps the elements of the items it leaves out for its margin:
  // deleting them now and making them again a frame later would cost both drawings.
  const parking = park && marginDeferred;
  const { keys, parked } = useMemo(() => {
    const passable = mayPassOn(body.current, item, idAttribute);
    const previous = committedKeys.current;
    const made = rowKeys(previous, plan.flatMap((entry) => (entry.kind === "row" ? [ids[entry.index]] : [])), passable, freshKey);
    return { keys: made, parked: parking ? parkedKeys(previous, made, passable) : NONE_PARKED };
  }, [plan, ids, parking]);
  useLayoutEffect(() => {
    committedKeys.current = parked.size > 0 ? new Map([...keys, ...parked]) : keys;
  }, [keys, parked]);
  useLayoutEffect(() => {
    if (!marginDeferred) return;
    // After the frame that shows the items in view.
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
    const at = scrollTop.current - listTop.current;
    const next = rowRange(offsetsRef.current, at, height, OVERSCAN_PX, lastRange.current, lead.current);
    if (next === lastRange.current) return;
    // A jump past the drawn items (the scroll bar's thumb dragged, a page key) is drawn before this
    // frame paints, which would otherwise show the list empty; a scroll within the margin waits.
    if (covers(offsetsRef.current, lastRange.current, at, height)) setRedrawn((count) => count + 1);
    else flushSync(() => setRedrawn((count) => count + 1));
  }, []);

  const observer = useRef<ResizeObserver | null>(null);
  const scrollerRef = useCallback((element: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    scroller.current = element;
    if (!element) return;
    /// Whether the height changed.
    const measure = () => {
      memory.viewport = element.clientHeight;
      if (memory.viewport === viewportHeight.current) return false;
      viewportHeight.current = memory.viewport;
      return true;
    };
    const observed = typeof ResizeObserver !== "undefined";
    // A list drawn again starts from the height measured last time and leaves it to the observer's
    // first report, after the browser's own layout, to tell whether it still holds: reading it here
    // would lay out the page once more in the middle of drawing it.
    let width = -1;
    let height = -1;
    if (memory.viewport === 0 || !observed) {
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
      // A new width can wrap items differently, so it re-measures them too.
      const rewrapped = width !== -1 && element.clientWidth !== width;
      [width, height] = [element.clientWidth, element.clientHeight];
      if (!measure() && !rewrapped) return;
      if (rewrapped) setMeasured((count) => count + 1);
      // A taller or shorter viewport within the drawn items (a strip above the list shown or gone)
      // draws nothing new.
      else if (rowRange(offsetsRef.current, scrollTop.current - listTop.current, height, OVERSCAN_PX, lastRange.current, lead.current) !== lastRange.current)
        setRedrawn((count) => count + 1);
    });
    observer.current.observe(element);
  }, [onScroll]);
  const bodyRef = useCallback((element: HTMLElement | null) => {
    body.current = element;
  }, []);
  // A list given no scroller follows its nearest scrolling ancestor.
  const given = useRef(false);
  const givenRef = useCallback(
    (element: HTMLElement | null) => {
      given.current = element !== null;
      scrollerRef(element);
    },
    [scrollerRef],
  );
  useLayoutEffect(() => {
    if (given.current || !body.current) return;
    const element = scrollingAncestor(body.current);
    if (!element) return;
    scrollerRef(element);
    scrollTop.current = element.scrollTop;
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      element.removeEventListener("scroll", onScroll);
      scrollerRef(null);
    };
  }, [scrollerRef, onScroll]);

  const measureItems = useCallback(() => {
    const element = body.current;
    if (!element) return;
    let changed = false;
    const at = offsetsRef.current;
    let top = Infinity;
    let bottom = -Infinity;
    for (const entry of element.querySelectorAll<HTMLElement>(`:scope > ${item}`)) {
      const box = entry.getBoundingClientRect();
      top = Math.min(top, box.top);
      bottom = Math.max(bottom, box.bottom);
      const height = box.height;
      const id = entry.getAttribute(idAttribute);
      if (!id || height <= 0) continue;
      const known = heights.current.get(id);
      if (known !== undefined && Math.abs(known - height) <= 0.5) continue;
      heights.current.set(id, height);
      // A new item as tall as the room it was drawn in moves nothing: no second drawing for it.
      const index = indexOf(entry);
      const room = index >= 0 && index + 1 < at.length ? at[index + 1] - at[index] : NaN;
      if (known !== undefined || !(Math.abs(room - height) <= 0.5)) changed = true;
    }
    Object.assign(memory, { layoutKey: measuredFor.current, heights: heights.current });
    const view = scroller.current?.getBoundingClientRect();
    if (placed && view && scroller.current) {
      const start = element.getBoundingClientRect().top - view.top - scroller.current.clientTop + scroller.current.scrollTop;
      if (Math.abs(start - listTop.current) > 0.5) {
        listTop.current = start;
        changed = true;
      }
    }
    if (!changed) return;
    // The items of a new list that fill the viewport show right as they are, the gaps following
    // after the frame. Else (a scroll) the gaps are put right in the same frame: one more layout
    // now costs less than drawing another frame.
    const filled = view !== undefined && top <= Math.max(view.top, stickyBottom?.(element) ?? view.top) + 0.5 && bottom >= view.bottom - 0.5;
    if (!filled || !newList.current) {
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
    measureItems();
  });

  const onFocus = useCallback((event: FocusEvent) => {
    const id = (event.target as Element).closest(item)?.getAttribute(idAttribute) ?? null;
    if (id !== null) setFocusedId(id);
  }, []);

  const keyOf = (id: string) => keys.get(id) ?? id;
  return { plan, scrollerRef: givenRef, bodyRef, onScroll, onFocus, keyOf, parked };
}
