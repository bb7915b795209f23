// Where a key moves the focus in the projects table, which is one Tab stop: the header row and
// the body rows, each row a list of controls. A body row takes the focus itself (it opens on Enter
// or Space); the header row does not, only its controls do.

/// A place in the table: `row` 0 is the header, 1 and on the body rows in order; `control` is the
/// index among the row's controls, -1 the row itself.
export interface GridSpot {
  row: number;
  control: number;
}

/// Where a vertical move lands: another row, in the column of the control it left (null: the row
/// itself), at the same rank among that column's controls. Settled against the row's controls
/// once the row is drawn (`settleSpot`).
export interface RowTarget {
  row: number;
  column: number | null;
  rank: number;
}

export type GridMove = { kind: "row"; target: RowTarget } | { kind: "control"; control: number } | { kind: "none" };

export interface GridKey {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export interface GridHere extends GridSpot {
  /// The column of each control of the current row, in order.
  columns: readonly number[];
  /// Which controls of the current row use Left and Right themselves (a column's resize handle).
  /// Left and Right pass over them; Ctrl with Left or Right steps onto them and off them.
  keeps: readonly boolean[];
}

/// The move a key asks for, or null for a key the table leaves to the focused element. `rows`
/// counts the header; `page` is the number of body rows a Page Up or Page Down crosses.
export function gridMove(press: GridKey, here: GridHere, rows: number, page: number): GridMove | null {
  if (press.alt || press.shift) return null;
  const { row, control, columns } = here;
  const last = rows - 1;
  const column = control >= 0 ? columns[control] : null;
  const rank = control >= 0 ? columns.slice(0, control).filter((entry) => entry === column).length : 0;
  const toRow = (target: number): GridMove =>
    target === row || target < 0 || target > last ? { kind: "none" } : { kind: "row", target: { row: target, column, rank } };
  const toControl = (target: number): GridMove => (target === control ? { kind: "none" } : { kind: "control", control: target });
  const reachable = (index: number) => press.ctrl || !here.keeps[index];
  const next = (from: number, step: 1 | -1) => {
    for (let index = from + step; index >= 0 && index < columns.length; index += step) if (reachable(index)) return index;
    return -1;
  };
  // Plain Left and Right on a control that uses them are the control's.
  const horizontal = press.ctrl || control < 0 || !here.keeps[control];
  switch (press.key) {
    case "ArrowDown":
      return toRow(row + 1);
    case "ArrowUp":
      return toRow(row - 1);
    case "PageDown":
      return row === 0 ? toRow(Math.min(last, 1)) : toRow(Math.min(last, row + Math.max(1, page)));
    case "PageUp":
      return row === 0 ? { kind: "none" } : toRow(Math.max(1, row - Math.max(1, page)));
    case "Home":
      if (press.ctrl || control < 0) return last >= 1 ? toRow(1) : { kind: "none" };
      return toControl(Math.max(0, next(-1, 1)));
    case "End":
      if (press.ctrl || control < 0) return toRow(last);
      return toControl(Math.max(0, next(columns.length, -1)));
    case "ArrowRight": {
      if (!horizontal) return null;
      const target = next(control, 1);
      return target >= 0 ? toControl(target) : { kind: "none" };
    }
    case "ArrowLeft": {
      if (!horizontal || control < 0) return horizontal ? { kind: "none" } : null;
      const target = next(control, -1);
      if (target >= 0) return toControl(target);
      // The header row itself takes no focus.
      return row > 0 ? toControl(-1) : { kind: "none" };
    }
    default:
      return null;
  }
}

/// The control a vertical move lands on in the row it reached, given the column of each of that
/// row's controls: the same rank in the same column, else that column's last control, else the
/// row itself; in the header, which takes no focus itself, its control `entry` (-1: none at all).
/// Controls that use the arrows themselves (`keeps`: a resize handle) are passed over, as the next
/// arrow would act on them rather than move.
export function settleSpot(target: RowTarget, columns: readonly number[], entry = 0, keeps: readonly boolean[] = []): number {
  if (target.column !== null) {
    let found = -1;
    let seen = 0;
    for (let index = 0; index < columns.length; index += 1) {
      if (columns[index] !== target.column || keeps[index]) continue;
      found = index;
      if (seen === target.rank) break;
      seen += 1;
    }
    if (found >= 0) return found;
  }
  if (target.row > 0) return -1;
  return entry >= 0 && entry < columns.length ? entry : columns.length > 0 ? 0 : -1;
}

/// How many body rows a Page Up or Page Down crosses: those that fit below the header, less one
/// so the row left stays in sight; at least one.
export function pageRows(viewportHeight: number, headerHeight: number, rowHeight: number): number {
  if (!(rowHeight > 0)) return 1;
  return Math.max(1, Math.floor((viewportHeight - headerHeight) / rowHeight) - 1);
}

/// The row that takes the place of `gone` once it left the list: the first of the rows after it
/// that is still there, else the nearest before it, else none.
export function rowInPlace(before: readonly string[], after: readonly string[], gone: string): string | null {
  const kept = new Set(after);
  const at = before.indexOf(gone);
  if (at < 0) return after[0] ?? null;
  for (let index = at + 1; index < before.length; index += 1) if (kept.has(before[index])) return before[index];
  for (let index = at - 1; index >= 0; index -= 1) if (kept.has(before[index])) return before[index];
  return null;
}
