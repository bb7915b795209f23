// The projects table's columns: ids, labels, alignment and width limits, and the width rules
// shared by the header's resize handles and the table frame.

export type ColumnId =
  | "details"
  | "selection"
  | "project"
  | "language"
  | "health"
  | "size"
  | "stars"
  | "added"
  | "pushed"
  | "actions";

export type ColumnSortKey = "name" | "language" | "health" | "size" | "stars" | "added" | "pushed";

/// One column of the projects table; widths in pixels.
export interface TableColumn {
  id: ColumnId;
  label: string;
  hideable: boolean;
  sortKey: ColumnSortKey | null;
  align: "left" | "right";
  /// "checkbox" is the toolkit's narrow padding for the two icon columns.
  padding: "normal" | "checkbox";
  defaultWidth: number;
  minWidth: number;
  maxWidth: number;
}

const column = (
  id: ColumnId,
  label: string,
  hideable: boolean,
  sortKey: ColumnSortKey | null,
  align: "left" | "right",
  defaultWidth: number,
  minWidth: number,
  maxWidth: number,
  padding: "normal" | "checkbox" = "normal",
): TableColumn => ({ id, label, hideable, sortKey, align, padding, defaultWidth, minWidth, maxWidth });

/// Every column in default order.
export const TABLE_COLUMNS: readonly TableColumn[] = [
  column("details", "Details", false, null, "left", 42, 38, 80, "checkbox"),
  column("selection", "Selection", false, null, "left", 42, 38, 80, "checkbox"),
  column("project", "Project", false, "name", "left", 520, 300, 900),
  column("language", "Language", true, "language", "left", 130, 90, 260),
  column("health", "Health", true, "health", "left", 190, 120, 360),
  column("size", "Size", true, "size", "right", 90, 65, 180),
  column("stars", "Stars", true, "stars", "right", 75, 60, 140),
  column("added", "Added", true, "added", "right", 95, 72, 180),
  column("pushed", "Pushed", true, "pushed", "right", 95, 72, 180),
  column("actions", "Actions", false, null, "right", 190, 150, 300),
];

const byId = new Map(TABLE_COLUMNS.map((entry) => [entry.id, entry]));

export const columnById = (id: ColumnId): TableColumn => byId.get(id)!;

/// The columns shown, in the layout's order, hidden ones left out; unknown ids are skipped.
export function visibleColumns(columnOrder: readonly string[], hiddenColumns: readonly string[]): TableColumn[] {
  const hidden = new Set(hiddenColumns);
  const shown: TableColumn[] = [];
  for (const id of columnOrder) {
    const entry = byId.get(id as ColumnId);
    if (entry && !(entry.hideable && hidden.has(id))) shown.push(entry);
  }
  return shown;
}

/// A width clamped to the column's limits and rounded to whole pixels, halves up.
export function clampColumnWidth(entry: TableColumn, width: number): number {
  const clamped = Math.min(entry.maxWidth, Math.max(entry.minWidth, width));
  return Math.floor(clamped + 0.5);
}

/// The stored width, else the default one, within the column's limits.
export function effectiveColumnWidth(entry: TableColumn, widths: Readonly<Record<string, number>>): number {
  const stored = widths[entry.id];
  return clampColumnWidth(entry, typeof stored === "number" && Number.isFinite(stored) ? stored : entry.defaultWidth);
}

/// The table's minimum width: the sum of the shown columns' effective widths.
export function tableWidth(columns: readonly TableColumn[], widths: Readonly<Record<string, number>>): number {
  return columns.reduce((sum, entry) => sum + effectiveColumnWidth(entry, widths), 0);
}

/// The width a key press on a resize handle asks for, or null for keys the handle ignores.
export function keyResizeWidth(entry: TableColumn, current: number, key: string): number | null {
  if (key === "ArrowLeft") return clampColumnWidth(entry, current - 10);
  if (key === "ArrowRight") return clampColumnWidth(entry, current + 10);
  return null;
}
