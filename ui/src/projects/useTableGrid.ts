import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { focusVisible } from "../shared/focusVisible";
import { gridMove, pageRows, rowInPlace, settleSpot, type GridMove, type RowTarget } from "./gridKeys";
import { revealDistance } from "./outerScroll";
import { scrollingColumn } from "./useColumnFirst";

/// What takes the focus inside a row: its controls, in the order of the page. A disabled control
/// that can hold the focus (to tell why it is disabled) counts; a natively disabled one cannot.
const CONTROLS = ':is(button, input, a[href], [role="button"], [role="separator"]):not(:disabled)';

/// The one element of the table that Tab reaches: a body row by its id, or a header control by its
/// `data-grid-key`.
export type GridStop = { kind: "row"; id: string } | { kind: "header"; key: string };

export interface TableGrid {
  /// The body row that Tab reaches, or null where a header control is the stop.
  stopRowId: string | null;
  /// The header control that Tab reaches, or null.
  headerStop: string | null;
  /// Rows to keep drawn wherever the table is scrolled: the stop.
  keep: readonly string[];
  tableRef: (element: HTMLTableElement | null) => void;
  onFocus: (event: FocusEvent) => void;
  onBlur: (event: FocusEvent) => void;
  onKeyDownCapture: (event: KeyboardEvent) => void;
}

export interface GridOptions {
  /// The header control that is the stop while the table has no rows.
  headerDefault: string;
  /// The row now showing what the row `gone` showed under another id (a project checked out,
  /// published or linked), or null.
  successor?: (gone: string) => string | null;
  /// Brings the table's scroller into sight in the view around it.
  revealTable?: () => void;
}

function controlsOf(row: Element): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(CONTROLS)].filter((element) => !element.closest("[hidden]"));
}

function columnsOf(controls: readonly HTMLElement[]): number[] {
  return controls.map((control) => (control.closest("td, th") as HTMLTableCellElement | null)?.cellIndex ?? -1);
}

/// Which controls use Left and Right themselves: the columns' resize handles.
function keepsOf(controls: readonly HTMLElement[]): boolean[] {
  return controls.map((control) => control.getAttribute("role") === "separator");
}

interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/// The inside of an element's border, less its scroll bars.
function clientBox(element: Element): Box {
  const box = element.getBoundingClientRect();
  const top = box.top + element.clientTop;
  const left = box.left + element.clientLeft;
  return { top, bottom: top + element.clientHeight, left, right: left + element.clientWidth };
}

const clip = (a: Box, b: Box): Box => ({
  top: Math.max(a.top, b.top),
  bottom: Math.min(a.bottom, b.bottom),
  left: Math.max(a.left, b.left),
  right: Math.min(a.right, b.right),
});

/// What marks a box laid over the lower part of the rows (the bulk bar): rows under it are out of sight.
export const OVER_ROWS_ATTRIBUTE = "data-over-rows";

/// Where a body row or control of the table shows: inside the scroller, below its sticky header,
/// above anything laid over the rows, and inside every box around it that clips and the window.
/// A header control needs only the sides.
function sightOf(scroller: HTMLElement, table: HTMLTableElement, body: boolean): Box {
  let sight = clientBox(scroller);
  if (body) {
    // The header's cells stick, not the header itself, which scrolls away with the rows.
    const head = table.tHead?.querySelector("th")?.getBoundingClientRect();
    if (head) sight.top = Math.max(sight.top, head.bottom);
    for (const cover of document.querySelectorAll(`[${OVER_ROWS_ATTRIBUTE}]`)) {
      const box = cover.getBoundingClientRect();
      if (box.height > 0) sight.bottom = Math.min(sight.bottom, box.top);
    }
  }
  for (let node = scroller.parentElement; node && node !== document.documentElement; node = node.parentElement) {
    if (getComputedStyle(node).overflow !== "visible") sight = clip(sight, clientBox(node));
  }
  return clip(sight, { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth });
}

/// Room kept around a focused element for its ring.
const RING = 2;

/// The focus within the table as one Tab stop (a roving tab index): the rows and the header's
/// controls are reached with the arrow keys, Home, End, Page Up and Page Down (`gridMove`), and Tab
/// enters at the last focused row and leaves the table in one press. `ids` are the body rows in
/// order. The focused row or control is kept in sight, clear of the sticky header; when its row
/// leaves the list the focus goes to the row now in its place (`successor`, else the next row,
/// else the previous, else the header's stop).
export function useTableGrid(ids: readonly string[], { headerDefault, successor, revealTable }: GridOptions): TableGrid {
  const table = useRef<HTMLTableElement | null>(null);
  const [stop, setStop] = useState<GridStop | null>(null);
  const idsRef = useRef(ids);
  idsRef.current = ids;
  const options = useRef({ successor, revealTable });
  options.current = { successor, revealTable };
  /// The body row and element that hold the focus (or held it last), and whether the focus then
  /// left the table on purpose (to another element, or a click on nothing).
  const focused = useRef<{ id: string; element: Element } | null>(null);
  const left = useRef(true);
  const committedIds = useRef(ids);
  /// Where the focus goes once drawn: a row by its id, or "" for the table's stop.
  const wanted = useRef<string | null>(null);
  /// The element that a key or a change of rows focused: kept in sight while rows drawn anew around
  /// it settle their heights, until the user scrolls or presses.
  const followed = useRef<HTMLElement | null>(null);

  // A row that left the list (filtered out, removed) gives the stop back to the first row.
  let stopRowId: string | null = null;
  let headerStop: string | null = null;
  if (stop?.kind === "header") headerStop = stop.key;
  else if (stop?.kind === "row" && ids.includes(stop.id)) stopRowId = stop.id;
  else if (ids.length > 0) stopRowId = ids[0];
  else headerStop = headerDefault;

  const tableRef = useCallback((element: HTMLTableElement | null) => {
    table.current = element;
  }, []);

  /// Scrolls the rows (and the view, for the table) so `element` shows whole where `sightOf` says.
  const reveal = useCallback((element: HTMLElement) => {
    const root = table.current;
    const scroller = root?.parentElement;
    if (!root || !scroller || !element.isConnected) return;
    options.current.revealTable?.();
    const body = element.closest("thead") === null;
    // A row's control shows its whole row where it fits: the row's lines under the bulk bar are
    // what the user reads about the control.
    const row = body && element.tagName !== "TR" ? element.closest("tr") : null;
    // `ring`: the room kept around the element for its focus ring.
    const distance = (ring: number) => {
      const sight = sightOf(scroller, root, body);
      const box = element.getBoundingClientRect();
      const rowBox = row?.getBoundingClientRect();
      const lines = rowBox && rowBox.height + 2 * ring <= sight.bottom - sight.top ? rowBox : box;
      return {
        down: revealDistance({ top: lines.top - ring, bottom: lines.bottom + ring }, { top: sight.top, bottom: sight.bottom }),
        right: revealDistance({ top: box.left - ring, bottom: box.right + ring }, { top: sight.left, bottom: sight.right }),
      };
    };
    const { down, right } = distance(RING);
    if (body) {
      scroller.scrollTop += down;
      // Where the rows' box reaches past the window (a short window, a zoomed page), rows at their
      // end cannot come into sight by themselves: the column around the table scrolls the rest,
      // for the row alone (its ring is clipped by the rows' box anyway, and a table that fits the
      // window stays whole in it).
      const column = scrollingColumn(scroller);
      const rest = column ? distance(0).down : 0;
      if (column && rest !== 0) column.scrollTop += rest;
    }
    // A row is as wide as the table: only a control moves the rows sideways.
    if (element.tagName !== "TR") scroller.scrollLeft += right;
  }, []);

  const follow = useCallback(
    (element: HTMLElement) => {
      followed.current = element;
      reveal(element);
    },
    [reveal],
  );

  // The user's own scrolling ends the following.
  useEffect(() => {
    const stopFollowing = () => {
      followed.current = null;
    };
    const events = ["wheel", "pointerdown", "touchstart"] as const;
    for (const name of events) document.addEventListener(name, stopFollowing, { capture: true, passive: true });
    return () => {
      for (const name of events) document.removeEventListener(name, stopFollowing, { capture: true });
    };
  }, []);

  const onFocus = useCallback(
    (event: FocusEvent) => {
      const target = event.target as HTMLElement;
      const root = table.current;
      if (!root?.contains(target)) return;
      left.current = false;
      const row = target.closest("tr");
      if (!row) return;
      // The keyboard's focus shows; a click's does not move the rows under the pointer.
      if (focusVisible(target) && followed.current !== target) follow(target);
      if (row.parentElement?.tagName === "THEAD") {
        focused.current = null;
        const key = target.closest<HTMLElement>("[data-grid-key]")?.dataset.gridKey;
        if (key) setStop((current) => (current?.kind === "header" && current.key === key ? current : { kind: "header", key }));
        return;
      }
      const id = row.getAttribute("data-row-id");
      if (!id) return;
      focused.current = { id, element: target };
      setStop((current) => (current?.kind === "row" && current.id === id ? current : { kind: "row", id }));
    },
    [follow],
  );

  const onBlur = useCallback((event: FocusEvent) => {
    const root = table.current;
    const target = event.target as Element;
    if (!root?.contains(target)) return;
    const next = event.relatedTarget as Node | null;
    if (next && root.contains(next)) return;
    followed.current = null;
    // Without a next element: a click on nothing leaves the focus, as does another element; a
    // window put behind others or an element taken out of the page does not.
    left.current = next !== null || (target.isConnected && document.hasFocus());
  }, []);

  const rowById = (id: string): HTMLElement | null => {
    for (const row of table.current?.tBodies[0]?.rows ?? []) if (row.getAttribute("data-row-id") === id) return row;
    return null;
  };

  // After every drawing: a focused element taken out of the page gives the focus to what is now
  // in its place; a followed one is kept in sight.
  useLayoutEffect(() => {
    const before = committedIds.current;
    committedIds.current = ids;
    const root = table.current;
    const last = focused.current;
    if (root && last && !left.current && !last.element.isConnected) {
      const active = document.activeElement;
      if (!active || active === document.body) {
        focused.current = null;
        const row = ids.includes(last.id) ? last.id : (options.current.successor?.(last.id) ?? rowInPlace(before, ids, last.id));
        wanted.current = row ?? "";
        if (row !== null) setStop({ kind: "row", id: row });
      }
    }
    if (wanted.current !== null && root) {
      const target = wanted.current === "" ? root.querySelector<HTMLElement>('[tabindex="0"]') : rowById(wanted.current);
      if (target) {
        wanted.current = null;
        target.focus({ preventScroll: true });
        follow(target);
        return;
      }
    }
    const element = followed.current;
    if (!element) return;
    if (element.isConnected && document.activeElement === element) reveal(element);
    else followed.current = null;
  });

  const focusAt = useCallback(
    (row: Element, control: number) => {
      const element = control < 0 ? (row as HTMLElement) : controlsOf(row)[control];
      if (!element) return;
      element.focus({ preventScroll: true });
      // The row comes into sight in the table and the table in the view; a control also sideways.
      follow(element);
    },
    [follow],
  );

  const rowElement = (index: number): Element | null => {
    const root = table.current;
    if (!root) return null;
    if (index === 0) return root.querySelector(":scope > thead > tr");
    const id = idsRef.current[index - 1];
    if (id === undefined) return null;
    return rowById(id);
  };
  const reach = (target: RowTarget) => {
    let row = rowElement(target.row);
    if (!row && target.row > 0) {
      // Not drawn: the stop is kept drawn, in its place among the rows.
      const id = idsRef.current[target.row - 1];
      flushSync(() => setStop({ kind: "row", id }));
      row = rowElement(target.row);
    }
    if (!row) return;
    const controls = controlsOf(row);
    // Into the header: a label or checkbox rather than a resize handle.
    const keeps = keepsOf(controls);
    focusAt(row, settleSpot(target, columnsOf(controls), keeps.indexOf(false), keeps));
  };

  const onKeyDownCapture = (event: KeyboardEvent) => {
    const root = table.current;
    const target = event.target as HTMLElement;
    // Keys in a menu or dialog a row opened reach here through the component tree only.
    if (!root || !root.contains(target)) return;
    if (event.key === "Tab") {
      // Tab goes on from the table's stop, so it leaves the table from any of its controls.
      const tabStop = root.querySelector<HTMLElement>('[tabindex="0"]');
      if (tabStop && tabStop !== target) tabStop.focus({ preventScroll: true });
      return;
    }
    const row = target.closest("tr");
    if (!row || !root.contains(row)) return;
    const header = row.parentElement?.tagName === "THEAD";
    const index = header ? 0 : Number(row.getAttribute("aria-rowindex")) - 1;
    if (!(index >= 0)) return;
    const controls = controlsOf(row);
    const control = target === row ? -1 : controls.indexOf(target);
    if (control < 0 && target !== row) return;
    const scroller = root.parentElement;
    const headRow = root.querySelector(":scope > thead > tr");
    const page = pageRows(
      scroller?.clientHeight ?? 0,
      headRow?.getBoundingClientRect().height ?? 0,
      header ? (rowElement(1)?.getBoundingClientRect().height ?? 0) : row.getBoundingClientRect().height,
    );
    const move: GridMove | null = gridMove(
      { key: event.key, ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey, alt: event.altKey },
      { row: index, control, columns: columnsOf(controls), keeps: keepsOf(controls) },
      idsRef.current.length + 1,
      page,
    );
    if (!move) return;
    event.preventDefault();
    event.stopPropagation();
    if (move.kind === "control") focusAt(row, move.control);
    else if (move.kind === "row") reach(move.target);
  };

  return { stopRowId, headerStop, keep: stopRowId === null ? [] : [stopRowId], tableRef, onFocus, onBlur, onKeyDownCapture };
}
