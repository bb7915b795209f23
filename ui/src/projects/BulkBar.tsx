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
    <Box role="toolbar" aria-label="Bulk actions" {...rescue} sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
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

/// The bar's distance from the table's viewport's lower edge and right side.
const BAR_MARGIN = 12;

/// Lays the bulk bar over the lower edge of the table's viewport, as much of it as the view shows:
/// where the view's column cuts the table off, over the column's lower edge. Nothing moves as rows
/// are ticked, and no room is kept for the bar while none is. Gives the panel around the toolbar and
/// the table its ref; the bar's box takes `barRef` and `barStyle`; `endRoom` is the room the table
/// keeps after its last row, so that row can be scrolled out from under the bar (kept once made, so
/// unticking moves no row either). Placed while `shown` (no other view over this one).
export function useBulkBarPlace(active: boolean, shown = true) {
  const panel = useRef<HTMLElement | null>(null);
  const bar = useRef<HTMLElement | null>(null);
  const [endRoom, setEndRoom] = useState(0);

  useLayoutEffect(() => {
    const around = panel.current;
    const box = bar.current;
    const scroller = around?.querySelector<HTMLElement>(`.${TABLE_CLASS}`)?.parentElement;
    if (!active || !shown || !around || !box || !scroller) return;
    // Whether or not it can scroll now: it may as the window shrinks.
    const column = scrollingColumn(around, false);
    const place = () => {
      const outer = around.getBoundingClientRect();
      let bottom = viewOf(scroller).bottom;
      if (column) bottom = Math.min(bottom, viewOf(column).bottom);
      bottom = Math.min(bottom, window.innerHeight);
      box.style.bottom = `${Math.max(0, outer.bottom - bottom) + BAR_MARGIN}px`;
      const room = box.offsetHeight + 2 * BAR_MARGIN;
      setEndRoom((current) => Math.max(current, room));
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

const BAR_STYLE: CSSProperties = {
  position: "absolute",
  right: BAR_MARGIN,
  bottom: BAR_MARGIN,
  maxWidth: `calc(100% - ${2 * BAR_MARGIN}px)`,
  zIndex: 5,
};
