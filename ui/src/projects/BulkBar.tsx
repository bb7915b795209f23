import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import LabelOutlinedIcon from "@mui/icons-material/LabelOutlined";
import CallSplitIcon from "@mui/icons-material/CallSplit";
import LockIcon from "@mui/icons-material/Lock";
import PublicIcon from "@mui/icons-material/Public";
import { Described } from "../shared/LazyTooltip";
import { useFocusRescue } from "../shared/focusKeeper";
import type { BulkBarModel } from "./bulkActions";
import { TABLE_CLASS } from "./tableStyles";
import { scrollingColumn, viewOf } from "./useColumnFirst";
import type { TrashTarget } from "../root/batchActions";
import type { ProjectRow } from "./rows";

/// Actions on every selected row, hidden ones included. Public visibility is offered only per
/// repository, where it asks first.
export function BulkBar({
  model,
  onEditMetadata,
  onInitializeGit,
  onPublish,
  onTrash,
  onArchive,
  onMakePrivate,
  onDelete,
}: {
  model: BulkBarModel;
  onEditMetadata: () => void;
  onInitializeGit: (rows: ProjectRow[]) => void;
  onPublish: (rows: ProjectRow[], isPrivate: boolean) => void;
  onTrash: (targets: TrashTarget[]) => void;
  onArchive: (names: string[]) => void;
  onMakePrivate: (names: string[]) => void;
  onDelete: (names: string[]) => void;
}) {
  const { trash, github } = model;
  const rescue = useFocusRescue();
  return (
    <Box role="toolbar" aria-label="Bulk actions" {...rescue} sx={TOOLBAR_SX}>
      <Chip color="primary" label={`${model.count} selected`} />
      <Described title={model.editMetadataTooltip} disabled={!model.editMetadataEnabled}>
        <Button size="small" startIcon={<LabelOutlinedIcon />} onClick={onEditMetadata}>
          Edit metadata…
        </Button>
      </Described>
      {model.initRows.length > 0 && (
        <Described title={model.initTooltip} disabled={!model.initEnabled}>
          <Button size="small" startIcon={<CallSplitIcon />} onClick={() => onInitializeGit(model.initRows)}>
            Initialize Git ({model.initRows.length})
          </Button>
        </Described>
      )}
      {model.publishRows.length > 0 && (
        <>
          <Described title={model.publishTooltip} disabled={!model.publishEnabled}>
            <Button size="small" variant="outlined" startIcon={<LockIcon />} onClick={() => onPublish(model.publishRows, true)}>
              Publish private ({model.publishRows.length})…
            </Button>
          </Described>
          <Described title={model.publishTooltip} disabled={!model.publishEnabled}>
            <Button size="small" variant="outlined" startIcon={<PublicIcon />} onClick={() => onPublish(model.publishRows, false)}>
              Publish public ({model.publishRows.length})…
            </Button>
          </Described>
        </>
      )}
      {trash && (
        <Described title={trash.tooltip} disabled={!trash.enabled}>
          <Button size="small" variant="outlined" color="error" onClick={() => onTrash(trash.targets)}>
            Move to Trash…
          </Button>
        </Described>
      )}
      {github && (
        <>
          <Described title={github.archiveTooltip} disabled={!github.archiveEnabled}>
            <Button size="small" onClick={() => onArchive(github.names)}>
              Archive
            </Button>
          </Described>
          <Described title={github.archiveTooltip} disabled={!github.archiveEnabled}>
            <Button size="small" onClick={() => onMakePrivate(github.names)}>
              Make private
            </Button>
          </Described>
          <Described title={github.deleteTooltip} disabled={!github.deleteEnabled}>
            <Button size="small" variant="outlined" color="error" onClick={() => onDelete(github.names)}>
              Delete from GitHub…
            </Button>
          </Described>
        </>
      )}
    </Box>
  );
}

/// Below the window's least height (a zoomed page), wrapped lines of buttons would take the rows'
/// room: the bar keeps to one line, which scrolls sideways, and the focus brings each button in.
export const SHORT_WINDOW = "@media (max-height: 600px)";
const TOOLBAR_SX = {
  display: "flex",
  alignItems: "center",
  gap: 1,
  flexWrap: "wrap",
  [SHORT_WINDOW]: { flexWrap: "nowrap", overflowX: "auto", scrollbarWidth: "thin", p: "2px", "& > *": { flexShrink: 0 } },
} as const;

/// The bar's distance from the lower edge and the right side of where it lies.
const BAR_MARGIN = 12;
/// What the rows' visible part keeps above the bar where no row is drawn to measure: a line of a
/// row. With rows, the first row below the header shows whole, so the bar never covers the only
/// rows in view.
const ROW_ROOM = 24;

/// Where the first row that starts below `top` (the header's lower edge) ends; null with none drawn.
function firstRowEnd(table: HTMLElement, top: number): number | null {
  for (const row of table.querySelectorAll<HTMLElement>("tbody tr.project-row")) {
    const box = row.getBoundingClientRect();
    if (box.top >= top - 1) return box.bottom;
  }
  return null;
}

/// Lays the bulk bar over the lower edge of the table's visible part: the table's viewport, as
/// much of it as the view's column and the window show. Drawn over everything of the view (never
/// under the table's sticky header) and fixed to the window, so the panel's clipping never cuts it.
/// Where that part is too short to hold the bar and a whole row above it (a short window, the
/// page at its top), the bar takes the window's lower edge and the column scrolls as far as needed
/// to show the table above it, keeping the room after its end that this takes. Nothing moves as
/// rows are ticked otherwise, and no room is kept for the bar while none is. Gives the panel around
/// the toolbar and the table its ref; the bar's box takes `barRef` and `barStyle`; `endRoom` is the
/// room the table keeps after its last row, so that row can be scrolled out from under the bar
/// (kept once made, so unticking moves no row either). Placed while `shown` (no other view over
/// this one).
export function useBulkBarPlace(active: boolean, shown = true) {
  const panel = useRef<HTMLElement | null>(null);
  const bar = useRef<HTMLElement | null>(null);
  const [endRoom, setEndRoom] = useState(0);

  useLayoutEffect(() => {
    const around = panel.current;
    const box = bar.current;
    const table = around?.querySelector<HTMLElement>(`.${TABLE_CLASS}`);
    const scroller = table?.parentElement;
    if (!active || !shown || !around || !box || !table || !scroller) return;
    // Whether or not it can scroll now: it may as the window shrinks.
    const column = scrollingColumn(around, false);
    // The bar's height when the column last made room for it: it does so again only as the bar
    // grows, never against the user's own scrolling.
    let roomFor = 0;
    const place = () => {
      const outer = around.getBoundingClientRect();
      box.style.right = `${Math.max(0, window.innerWidth - outer.right) + BAR_MARGIN}px`;
      box.style.maxWidth = `${Math.max(0, outer.width - 2 * BAR_MARGIN)}px`;
      const height = box.offsetHeight;
      const view = column ? viewOf(column) : { top: 0, bottom: window.innerHeight };
      const rows = viewOf(scroller);
      const header = table.querySelector("thead th")?.getBoundingClientRect().bottom ?? rows.top;
      const top = Math.max(header, view.top, 0);
      const bottom = Math.min(rows.bottom, view.bottom, window.innerHeight);
      const barTop = bottom - BAR_MARGIN - height;
      const short = (firstRowEnd(table, top) ?? top + ROW_ROOM) - barTop;
      if (short > 0 && column && height > roomFor) {
        roomFor = height;
        // Room after the column's end for the bar at the window's edge, then the scroll.
        const pad = height + 2 * BAR_MARGIN;
        if (parseFloat(column.style.paddingBottom || "0") < pad) column.style.paddingBottom = `${pad}px`;
        column.scrollTop += short;
        return place();
      }
      // Where the table is cut off, that is the view's and the window's lower edge.
      box.style.bottom = `${window.innerHeight - bottom + BAR_MARGIN}px`;
      setEndRoom((current) => Math.max(current, height + 2 * BAR_MARGIN));
    };
    place();
    column?.addEventListener("scroll", place, { passive: true });
    window.addEventListener("resize", place);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    for (const element of [around, scroller, box]) observer?.observe(element);
    return () => {
      column?.removeEventListener("scroll", place);
      window.removeEventListener("resize", place);
      observer?.disconnect();
    };
  }, [active, shown]);

  return {
    panelRef: (element: HTMLElement | null) => {
      panel.current = element;
    },
    barRef: (element: HTMLElement | null) => {
      bar.current = element;
    },
    barStyle: BAR_STYLE,
    endRoom,
  };
}

// Over the table's sticky header and the view's other parts, under the toolkit's menus and dialogs.
const BAR_STYLE: CSSProperties = {
  position: "fixed",
  right: BAR_MARGIN,
  bottom: BAR_MARGIN,
  zIndex: 10,
};
