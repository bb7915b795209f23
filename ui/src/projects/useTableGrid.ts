import { useCallback, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { gridMove, pageRows, settleSpot, type GridMove, type RowTarget } from "./gridKeys";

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
  onKeyDownCapture: (event: KeyboardEvent) => void;
}

function controlsOf(row: Element): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(CONTROLS)].filter((element) => !element.closest("[hidden]"));
}

function columnsOf(controls: readonly HTMLElement[]): number[] {
  return controls.map((control) => (control.closest("td, th") as HTMLTableCellElement | null)?.cellIndex ?? -1);
}

/// The focus within the table as one Tab stop (a roving tab index): the rows and the header's
/// controls are reached with the arrow keys, Home, End, Page Up and Page Down (`gridMove`), and Tab
/// enters at the last focused row and leaves the table in one press. `ids` are the body rows in
/// order; `headerDefault` is the header control that is the stop while the table has no rows.
export function useTableGrid(ids: readonly string[], headerDefault: string): TableGrid {
  const table = useRef<HTMLTableElement | null>(null);
  const [stop, setStop] = useState<GridStop | null>(null);
  const idsRef = useRef(ids);
  idsRef.current = ids;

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

  const onFocus = useCallback((event: FocusEvent) => {
    const target = event.target as HTMLElement;
    const root = table.current;
    if (!root?.contains(target)) return;
    const row = target.closest("tr");
    if (!row) return;
    if (row.parentElement?.tagName === "THEAD") {
      const key = target.closest<HTMLElement>("[data-grid-key]")?.dataset.gridKey;
      if (key) setStop((current) => (current?.kind === "header" && current.key === key ? current : { kind: "header", key }));
      return;
    }
    const id = row.getAttribute("data-row-id");
    if (id) setStop((current) => (current?.kind === "row" && current.id === id ? current : { kind: "row", id }));
  }, []);

  const focusAt = useCallback((row: Element, control: number) => {
    const element = control < 0 ? (row as HTMLElement) : controlsOf(row)[control];
    if (!element) return;
    element.focus({ preventScroll: true });
    // The row comes into sight in the table and the table in the view; a control also sideways.
    element.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, []);

  const rowElement = (index: number): Element | null => {
    const root = table.current;
    if (!root) return null;
    if (index === 0) return root.querySelector(":scope > thead > tr");
    const id = idsRef.current[index - 1];
    if (id === undefined) return null;
    for (const row of root.tBodies[0]?.rows ?? []) if (row.getAttribute("data-row-id") === id) return row;
    return null;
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
    // Into the header from a row itself: its first label or checkbox rather than a resize handle.
    const entry = controls.findIndex((control) => control.getAttribute("role") !== "separator");
    focusAt(row, settleSpot(target, columnsOf(controls), entry));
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
      { row: index, control, columns: columnsOf(controls), keeps: controls.map((element) => element.getAttribute("role") === "separator") },
      idsRef.current.length + 1,
      page,
    );
    if (!move) return;
    event.preventDefault();
    event.stopPropagation();
    if (move.kind === "control") focusAt(row, move.control);
    else if (move.kind === "row") reach(move.target);
  };

  return { stopRowId, headerStop, keep: stopRowId === null ? [] : [stopRowId], tableRef, onFocus, onKeyDownCapture };
}
