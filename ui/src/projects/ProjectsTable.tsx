import { memo, useCallback, useLayoutEffect, useMemo, useRef, type FocusEvent, type KeyboardEvent, type MouseEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import Box from "@mui/material/Box";
import GlobalStyles from "@mui/material/GlobalStyles";
import Table from "@mui/material/Table";
import TableBody from "@mui/material/TableBody";
import TableCell from "@mui/material/TableCell";
import TableHead from "@mui/material/TableHead";
import TableRow from "@mui/material/TableRow";
import TableSortLabel from "@mui/material/TableSortLabel";
import { clampColumnWidth, effectiveColumnWidth, keyResizeWidth, tableWidth, type TableColumn } from "./columns";
import type { RowContext } from "./rowContext";
import { sameRowContext } from "./rowContext";
import { findRememberedRow, rememberRow } from "./selectionMemory";
import type { ProjectRow } from "./rows";
import { headerSort, shownSortDirection, withColumnWidth, type TableLayout, type TableState } from "./tableState";
import { addedCell, languageCell, pushedCell, sizeCell, starsCell } from "./cells";
import { ProjectCell } from "./ProjectCell";
import { HealthCell } from "./HealthCell";
import { RowActions } from "./RowActions";
import { fromRowControl, stopKeysButEscape } from "./RowControl";
import { LazyTooltip, ReadWholeIn } from "../shared/LazyTooltip";
import { useVirtualRows } from "./useVirtualRows";
import { Checkbox as RowCheckbox, Icon, IconButton as RowButton } from "../shared/controls";
import { InfoOutlined, StarBorder } from "../shared/iconPaths";
import { useTableGrid } from "./useTableGrid";
import { useColumnFirst } from "./useColumnFirst";
import { HEADER_ROW_HEIGHT, SCROLLER_CLASS, TABLE_CLASS, tableStyles } from "./tableStyles";
import { shownName } from "../shared/shownName";

export const NO_PROJECTS_TEXT = "No projects loaded — set a token and refresh.";
export const NO_MATCHES_TEXT = "No projects match the filters.";

export interface SelectAllState {
  checked: boolean;
  indeterminate: boolean;
  disabled: boolean;
}

/// Holds the cleanup of the column drag in progress, so a new drag or the view's end stops it.
export interface DragHolder {
  begin: (cleanup: () => void) => void;
  end: () => void;
}

export function createDragHolder(): DragHolder {
  let current: (() => void) | null = null;
  const end = () => {
    const cleanup = current;
    current = null;
    cleanup?.();
  };
  return {
    begin: (cleanup) => {
      end();
      current = cleanup;
    },
    end,
  };
}

export interface ProjectsTableProps {
  columns: TableColumn[];
  state: TableState;
  /// The shown rows, in order; each drawn row reads its context from `rowContext`.
  rows: readonly ProjectRow[];
  rowContext: (project: ProjectRow) => RowContext;
  selectAll: SelectAllState;
  hasRows: boolean;
  onSelectAll: () => void;
  onReplaceState: (change: (state: TableState) => Partial<TableState>) => void;
  drag: DragHolder;
  /// Room after the last row, so it can be scrolled out from under a bar laid over the rows.
  endRoom?: number;
}

/// The table never gets less room than its header row and eight compact rows (a drawn compact row
/// with its caption line is about 60 px): where the window leaves less, the view's column scrolls.
const COMPACT_ROW_ROOM = 62;
export const TABLE_MIN_HEIGHT = HEADER_ROW_HEIGHT + 8 * COMPACT_ROW_ROOM;

const SCROLLER_STYLE = { flex: "1 0 auto", height: TABLE_MIN_HEIGHT, overflow: "auto" } as const;
/// One element for every drawing: the stylesheet is put in the page once, as the table mounts.
const TABLE_STYLES = <GlobalStyles styles={tableStyles} />;

/// Rows are about this tall before any is measured (compact density; comfortable adds 20 px).
const ESTIMATED_ROW_HEIGHT = 57;

/// Where the texts a row cuts (its name, description, branch, organization, protection) read whole.
const WHOLE_IN_DETAILS = "the project details";

// Kept as drawn where the view draws again for what the table does not show (a saved document).
export const ProjectsTable = memo(function ProjectsTable(props: ProjectsTableProps) {
  const { columns, state, rows } = props;
  const { layout } = state;
  const widths = layout.columnWidths as Record<string, number>;
  const ids = useMemo(() => rows.map((project) => project.id), [rows]);
  // Whatever changes the height of every row: the density, the columns and their widths.
  const layoutKey = `${layout.density} ${columns.map((entry) => `${entry.id}:${effectiveColumnWidth(entry, widths)}`).join(" ")}`;
  // The rows as last drawn, to find a row again under a new id.
  const drawnRows = useRef(rows);
  const shownRows = useRef(rows);
  shownRows.current = rows;
  const successor = useCallback((gone: string) => {
    const previous = drawnRows.current.find((project) => project.id === gone);
    return previous ? (findRememberedRow(shownRows.current, rememberRow(previous))?.id ?? null) : null;
  }, []);
  const column = useColumnFirst();
  const grid = useTableGrid(ids, { headerDefault: HEADER_STOP_DEFAULT, successor, revealTable: column.reveal });
  useLayoutEffect(() => {
    drawnRows.current = rows;
  }, [rows]);
  const virtual = useVirtualRows(ids, layoutKey, ESTIMATED_ROW_HEIGHT + (layout.density === "comfortable" ? 20 : 0), grid.keep);
  const { scrollerRef, parked } = virtual;
  // The contexts of the rows drawn, by id: a parked row keeps the one it was last drawn with, so
  // parking it changes nothing inside it.
  const contexts = new Map<string, RowContext>();
  const contextOf = (project: ProjectRow) => {
    const context = props.rowContext(project);
    contexts.set(project.id, context);
    return context;
  };
  const drawnContexts = useRef(contexts);
  useLayoutEffect(() => {
    drawnContexts.current = contexts;
  });
  const parkedRows = useMemo(
    () => [...parked].flatMap(([id, key]) => (drawnContexts.current.has(id) ? [[key, drawnContexts.current.get(id)!] as const] : [])),
    [parked],
  );
  for (const [, context] of parkedRows) contexts.set(context.project.id, context);
  const ref = useCallback(
    (element: HTMLDivElement | null) => {
      scrollerRef(element);
      column.ref(element);
    },
    [scrollerRef, column.ref],
  );
  const { onFocus: gridFocus } = grid;
  const onFocus = useCallback(
    (event: FocusEvent) => {
      column.onFocus(event);
      gridFocus(event);
    },
    [column.onFocus, gridFocus],
  );
  return (
    <div ref={ref} onScroll={virtual.onScroll} onKeyDownCapture={grid.onKeyDownCapture} onFocus={onFocus} onBlur={grid.onBlur} className={SCROLLER_CLASS} style={SCROLLER_STYLE}>
      {TABLE_STYLES}
      <Table
        ref={grid.tableRef}
        // One Tab stop: the rows and the header's controls are reached with the arrow keys. Rows
        // take the focus themselves, as a tree grid's rows do.
        role="treegrid"
        aria-label="Projects table"
        stickyHeader
        size={layout.density === "comfortable" ? "medium" : "small"}
        className={`${TABLE_CLASS} ${layout.density}`}
        // Only the rows near the viewport are in the document; the counts tell assistive technology
        // how many there are and where each drawn one stands.
        aria-rowcount={rows.length + 1}
        style={{ minWidth: tableWidth(columns, widths) }}
      >
        <colgroup>
          {columns.map((entry) => (
            <col key={entry.id} style={{ width: effectiveColumnWidth(entry, widths) }} />
          ))}
        </colgroup>
        <TableHead>
          <TableRow aria-rowindex={1}>
            {columns.map((entry, index) => (
              <HeaderCell
                key={entry.id}
                column={entry}
                stack={columns.length - index}
                width={effectiveColumnWidth(entry, widths)}
                sort={entry.sortKey ? { active: state.sort === entry.sortKey, direction: shownSortDirection(state, entry.sortKey) } : null}
                selectAll={entry.id === "selection" ? props.selectAll : null}
                stopItem={headerStopItem(grid.headerStop, entry.id)}
                onSelectAll={props.onSelectAll}
                onReplaceState={props.onReplaceState}
                drag={props.drag}
              />
            ))}
          </TableRow>
        </TableHead>
        <TableBody ref={virtual.bodyRef} onFocus={virtual.onFocus}>
          <ReadWholeIn.Provider value={WHOLE_IN_DETAILS}>
            {rows.length === 0 ? (
              <TableRow>
                <TableCell colSpan={columns.length} align="center" sx={{ py: "48px" }}>
                  {props.hasRows ? NO_MATCHES_TEXT : NO_PROJECTS_TEXT}
                </TableCell>
              </TableRow>
            ) : (
              // One list with the parked rows, so their elements pass to drawn rows by key.
              virtual.plan.map((item) =>
                item.kind === "gap" ? (
                  <RowGap key={`gap-${item.from}`} height={item.height} span={columns.length} />
                ) : (
                  <ProjectTableRow
                    key={virtual.keyOf(rows[item.index].id)}
                    index={item.index}
                    columns={columns}
                    layout={layout}
                    context={contextOf(rows[item.index])}
                    tabStop={rows[item.index].id === grid.stopRowId}
                  />
                ),
              ).concat(
                parkedRows.map(([key, context]) => (
                  <ProjectTableRow key={key} index={-1} columns={columns} layout={layout} context={context} tabStop={false} parked />
                )),
              )
            )}
          </ReadWholeIn.Provider>
        </TableBody>
      </Table>
      {props.endRoom ? <div aria-hidden="true" style={{ height: props.endRoom }} /> : null}
    </div>
  );
});

/// The space of rows that are not drawn.
function RowGap({ height, span }: { height: number; span: number }) {
  return (
    <tr aria-hidden="true" className="row-gap">
      <td colSpan={span} style={{ height, padding: 0, border: 0 }} />
    </tr>
  );
}

/// While the table has no rows, Tab reaches the first sort label.
const HEADER_STOP_DEFAULT = "project:label";

/// Which of a header cell's two controls is the table's Tab stop, if either.
function headerStopItem(stop: string | null, column: string): HeaderItem | null {
  if (stop === `${column}:label`) return "label";
  if (stop === `${column}:handle`) return "handle";
  return null;
}

type HeaderItem = "label" | "handle";

interface HeaderCellProps {
  column: TableColumn;
  stopItem: HeaderItem | null;
  stack: number;
  width: number;
  sort: { active: boolean; direction: "asc" | "desc" } | null;
  selectAll: SelectAllState | null;
  onSelectAll: () => void;
  onReplaceState: ProjectsTableProps["onReplaceState"];
  drag: DragHolder;
}

/// `stack` falls from left to right: each header cell is drawn above the next one, so the half of its
/// resize handle that overlaps the next cell still takes the pointer. Drawn again only when what it
/// shows changes, not on every change of the rows.
const HeaderCell = memo(
  function HeaderCell({ column, stopItem, stack, width, sort, selectAll, onSelectAll, onReplaceState, drag }: HeaderCellProps) {
    let content: ReactNode = null;
    const labelTabIndex = stopItem === "label" ? 0 : -1;
    if (selectAll) {
      content = (
        // The rows' own checkbox, so the two line up and look alike.
        <RowCheckbox
          data-grid-key={`${column.id}:label`}
          tabIndex={labelTabIndex}
          checked={selectAll.checked}
          indeterminate={selectAll.indeterminate}
          disabled={selectAll.disabled}
          tooltip={selectAll.disabled ? "No projects to select" : undefined}
          onChange={onSelectAll}
          aria-label="Select all visible projects"
        />
      );
    } else if (column.sortKey && sort) {
      const key = column.sortKey;
      content = (
        <TableSortLabel
          data-grid-key={`${column.id}:label`}
          tabIndex={labelTabIndex}
          active={sort.active}
          direction={sort.direction}
          onClick={() => onReplaceState((current) => headerSort(current, key))}
        >
          {column.label}
        </TableSortLabel>
      );
    }
    return (
      <TableCell
        aria-label={`${column.label} column`}
        aria-sort={sort?.active ? (sort.direction === "asc" ? "ascending" : "descending") : undefined}
        // A checkbox column's control is centred in it, in the header as in the rows.
        padding={column.padding === "checkbox" ? "none" : column.padding}
        className={column.padding === "checkbox" ? "checkbox-cell" : column.align === "right" ? "align-right" : undefined}
        // Above the toolkit's sticky header level of 2.
        style={{ zIndex: 2 + stack }}
      >
        {content}
        <ResizeHandle column={column} width={width} tabStop={stopItem === "handle"} onReplaceState={onReplaceState} drag={drag} />
      </TableCell>
    );
  },
  (previous, next) =>
    previous.column === next.column &&
    previous.stopItem === next.stopItem &&
    previous.stack === next.stack &&
    previous.width === next.width &&
    previous.sort?.active === next.sort?.active &&
    previous.sort?.direction === next.sort?.direction &&
    previous.selectAll?.checked === next.selectAll?.checked &&
    previous.selectAll?.indeterminate === next.selectAll?.indeterminate &&
    previous.selectAll?.disabled === next.selectAll?.disabled &&
    previous.onSelectAll === next.onSelectAll &&
    previous.onReplaceState === next.onReplaceState &&
    previous.drag === next.drag,
);

function ResizeHandle({
  column,
  width,
  tabStop,
  onReplaceState,
  drag,
}: {
  column: TableColumn;
  width: number;
  tabStop: boolean;
  onReplaceState: ProjectsTableProps["onReplaceState"];
  drag: DragHolder;
}) {
  const setWidth = (next: number) =>
    onReplaceState((current) => ({ layout: withColumnWidth(current.layout, column.id, clampColumnWidth(column, next)) }));
  const startX = useRef(0);

  const onPointerDown = (event: ReactPointerEvent) => {
    event.preventDefault();
    event.stopPropagation();
    drag.end();
    startX.current = event.clientX;
    const startWidth = width;
    const move = (moveEvent: PointerEvent) => setWidth(startWidth + moveEvent.clientX - startX.current);
    const stop = () => drag.end();
    // The pointer crosses the rows while dragging; none of their text may get selected.
    const body = document.body.style;
    const selectable = [body.userSelect, body.webkitUserSelect];
    body.userSelect = body.webkitUserSelect = "none";
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
    drag.begin(() => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
      [body.userSelect, body.webkitUserSelect] = selectable;
    });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const next = keyResizeWidth(column, width, event.key);
    if (next === null) return;
    event.preventDefault();
    event.stopPropagation();
    setWidth(next);
  };

  return (
    <Box
      className="resize-handle"
      role="separator"
      aria-orientation="vertical"
      aria-label={`Resize ${column.label} column`}
      aria-valuemin={column.minWidth}
      aria-valuemax={column.maxWidth}
      aria-valuenow={width}
      data-grid-key={`${column.id}:handle`}
      tabIndex={tabStop ? 0 : -1}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      onClick={(event) => event.stopPropagation()}
    />
  );
}

interface RowProps {
  /// The row's place among all rows the table holds.
  index: number;
  columns: TableColumn[];
  layout: TableLayout;
  context: RowContext;
  /// The row is the table's Tab stop.
  tabStop: boolean;
  /// Hidden, out of the table, until a row drawn soon takes its elements over.
  parked?: boolean;
}

function openOnClick(event: MouseEvent<HTMLElement>, context: RowContext) {
  if (fromRowControl(event)) event.stopPropagation();
  else context.onOpenDetails(context.project);
}

function stopFromControl(event: MouseEvent<HTMLElement>) {
  if (fromRowControl(event)) event.stopPropagation();
}

function openOnKey(event: KeyboardEvent<HTMLElement>, context: RowContext) {
  // Only the row itself: keys inside a control belong to the control.
  if (event.target !== event.currentTarget) {
    stopKeysButEscape(event);
    return;
  }
  if (event.key !== "Enter" && event.key !== " ") return;
  event.preventDefault();
  context.onOpenDetails(context.project);
}

const ProjectTableRow = memo(
  function ProjectTableRow({ index, columns, layout, context, tabStop, parked = false }: RowProps) {
    const { project } = context;
    const size = layout.density === "comfortable" ? "medium" : "small";
    const cells = columns.map((entry) => <BodyCell key={entry.id} column={entry} size={size} context={context} />);
    const classes = ["q-row q-hover project-row"];
    if (context.selected) classes.push("selected");
    if (project.repo?.isArchived) classes.push("archived");
    if (context.protection) classes.push("protected");
    if (parked)
      return (
        <tr hidden className="parked-row">
          {cells}
        </tr>
      );
    return (
      <tr
        className={classes.join(" ")}
        data-row-id={project.id}
        aria-rowindex={index + 2}
        tabIndex={tabStop ? 0 : -1}
        aria-label={`Open details for ${shownName(project.name)}`}
        onClick={(event) => openOnClick(event, context)}
        onAuxClick={stopFromControl}
        onKeyDown={(event) => openOnKey(event, context)}
      >
        {cells}
      </tr>
    );
  },
  (previous, next) =>
    previous.index === next.index &&
    previous.tabStop === next.tabStop &&
    previous.parked === next.parked &&
    previous.columns === next.columns && previous.layout === next.layout && sameRowContext(previous.context, next.context),
);

const CELL_CLASSES: Partial<Record<TableColumn["id"], string>> = {
  size: "align-right cell-secondary cell-nowrap",
  stars: "align-right cell-secondary cell-nowrap",
  added: "align-right",
  pushed: "align-right cell-secondary cell-nowrap",
  actions: "align-right cell-actions cell-nowrap",
};

/// What each cell reads of its row's context besides the (stable) handlers; the project and
/// actions cells read nearly all of it. A row redrawn for a busy flag leaves the others alone.
const CELL_INPUTS: Partial<Record<TableColumn["id"], readonly (keyof RowContext)[]>> = {
  details: ["project"],
  selection: ["project", "selected"],
  language: ["project"],
  health: ["project"],
  size: ["project"],
  stars: ["project"],
  added: ["project", "relativeTimeBucket"],
  pushed: ["project", "relativeTimeBucket"],
};

interface CellProps {
  column: TableColumn;
  /// The table's size, given (as the variant) so the cell's look does not depend on the table.
  size: "small" | "medium";
  context: RowContext;
}

const BodyCell = memo(
  function BodyCell({ column, size, context }: CellProps) {
    const look = `q-cell${size === "small" ? " q-small" : ""}${column.padding === "checkbox" ? " q-checkbox-cell" : ""}`;
    const extra = CELL_CLASSES[column.id];
    return <td className={extra ? `${look} ${extra}` : look}>{cellContent(column, context)}</td>;
  },
  (previous, next) => {
    if (previous.column !== next.column || previous.size !== next.size) return false;
    const inputs = CELL_INPUTS[next.column.id];
    return inputs ? inputs.every((key) => previous.context[key] === next.context[key]) : sameRowContext(previous.context, next.context);
  },
);

function cellContent(column: TableColumn, context: RowContext): ReactNode {
  const { project } = context;
  const now = Date.now();
  switch (column.id) {
    case "details":
      return (
        <RowButton tabIndex={-1} tooltip="Open project details" aria-label={`Open details for ${shownName(project.name)}`} onClick={() => context.onOpenDetails(project)}>
          <Icon drawing={InfoOutlined} fontSize="small" />
        </RowButton>
      );
    case "selection":
      return (
        <RowCheckbox tabIndex={-1} checked={context.selected} onChange={() => context.onToggle(project.id)} aria-label={`Select ${shownName(project.name)}`} />
      );
    case "project":
      return <ProjectCell context={context} />;
    case "language": {
      const language = languageCell(project);
      return language ? (
        <>
          <span className="language-dot" style={{ backgroundColor: language.color }} />
          {language.name}
        </>
      ) : null;
    }
    case "health":
      return <HealthCell project={project} />;
    case "size": {
      const size = sizeCell(project);
      if (!size) return null;
      return size.tooltip ? (
        <LazyTooltip title={size.tooltip} describeChild>
          <span>{size.text}</span>
        </LazyTooltip>
      ) : (
        size.text
      );
    }
    case "stars": {
      const stars = starsCell(project);
      return stars === null ? null : (
        <span className="stars">
          <Icon drawing={StarBorder} />
          {stars}
        </span>
      );
    }
    case "added": {
      const added = addedCell(project, now);
      return added ? (
        <LazyTooltip title={added.tooltip} describeChild>
          <span>{added.text}</span>
        </LazyTooltip>
      ) : null;
    }
    case "pushed":
      return pushedCell(project, now);
    case "actions":
      return <RowActions context={context} />;
  }
}
