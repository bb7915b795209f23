// The projects table's state and its defaults, and the changes the header and the sort menu make.
import { TABLE_COLUMNS, type ColumnId } from "./columns";
import type { SortDirection, SortKey, TableFilterState } from "./tableModel";
import { defaultSortDirection, emptyMetadataFilters } from "./tableModel";

export type Density = "compact" | "comfortable";

export interface TableLayout {
  density: Density;
  columnOrder: ColumnId[];
  /// Never one of the required columns.
  hiddenColumns: ColumnId[];
  /// Whole pixels, only for columns whose width the user set.
  columnWidths: Partial<Record<ColumnId, number>>;
}

/// The whole table state; `search` is the committed text of the search box, as typed.
export interface TableState extends TableFilterState {
  layout: TableLayout;
}

export function defaultTableLayout(): TableLayout {
  return { density: "compact", columnOrder: TABLE_COLUMNS.map((entry) => entry.id), hiddenColumns: [], columnWidths: {} };
}

export function defaultTableState(): TableState {
  return {
    search: "",
    visibility: "all",
    showArchived: true,
    showForks: true,
    sort: "pushed",
    sortDirection: "desc",
    metadataFilters: emptyMetadataFilters,
    actionFilter: "all",
    layout: defaultTableLayout(),
  };
}

/// A click on a sortable header: the same key flips the direction, another key starts with its default.
export function headerSort(state: Pick<TableState, "sort" | "sortDirection">, key: SortKey): Pick<TableState, "sort" | "sortDirection"> {
  if (state.sort === key) return { sort: key, sortDirection: state.sortDirection === "asc" ? "desc" : "asc" };
  return { sort: key, sortDirection: defaultSortDirection(key) };
}

/// The direction a header's sort label shows: the state's when it sorts, else the key's default.
export const shownSortDirection = (state: Pick<TableState, "sort" | "sortDirection">, key: SortKey): SortDirection =>
  state.sort === key ? state.sortDirection : defaultSortDirection(key);

/// A column width set by a resize, kept in the layout.
export function withColumnWidth(layout: TableLayout, id: ColumnId, width: number): TableLayout {
  return { ...layout, columnWidths: { ...layout.columnWidths, [id]: width } };
}
