import { memo, useCallback, useLayoutEffect, useRef, useState, type CSSProperties, type ReactElement } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import LabelOutlinedIcon from "@mui/icons-material/LabelOutlined";
import CallSplitIcon from "@mui/icons-material/CallSplit";
import LockIcon from "@mui/icons-material/Lock";
import PublicIcon from "@mui/icons-material/Public";
import { lastResult } from "../shared/lastResult";
import { LazyTooltip } from "../shared/LazyTooltip";
import { bulkBarModel, type BulkBarModel, type BulkFlags } from "./bulkActions";
import type { TrashTarget } from "../root/batchActions";
import type { ProjectRow } from "./rows";

/// A bar button described by `title`; `disabled`, it keeps the focus to tell why. The hidden
/// widest bar only lends its size: its buttons go without their tooltips.
const Tip = ({
  title,
  disabled,
  sizeOnly,
  children,
}: {
  title: string | null;
  disabled: boolean;
  sizeOnly: boolean;
  children: ReactElement<Record<string, unknown>>;
}) =>
  sizeOnly ? (
    children
  ) : (
    <LazyTooltip title={title} describeChild disabled={disabled}>
      {children}
    </LazyTooltip>
  );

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
  sizeOnly = false,
}: {
  model: BulkBarModel;
  onEditMetadata: () => void;
  onInitializeGit: (rows: ProjectRow[]) => void;
  onPublish: (rows: ProjectRow[], isPrivate: boolean) => void;
  onTrash: (targets: TrashTarget[]) => void;
  onArchive: (names: string[]) => void;
  onMakePrivate: (names: string[]) => void;
  onDelete: (names: string[]) => void;
  /// Drawn hidden, to be measured.
  sizeOnly?: boolean;
}) {
  const { trash, github } = model;
  return (
    <Box role="toolbar" aria-label="Bulk actions" sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
      <Chip color="primary" label={`${model.count} selected`} />
      <Tip title={model.editMetadataTooltip} disabled={!model.editMetadataEnabled} sizeOnly={sizeOnly}>
        <Button size="small" startIcon={<LabelOutlinedIcon />} onClick={onEditMetadata}>
          Edit metadata…
        </Button>
      </Tip>
      {model.initRows.length > 0 && (
        <Tip title={model.initTooltip} disabled={!model.initEnabled} sizeOnly={sizeOnly}>
          <Button size="small" startIcon={<CallSplitIcon />} onClick={() => onInitializeGit(model.initRows)}>
            Initialize Git ({model.initRows.length})
          </Button>
        </Tip>
      )}
      {model.publishRows.length > 0 && (
        <>
          <Tip title={model.publishTooltip} disabled={!model.publishEnabled} sizeOnly={sizeOnly}>
            <Button size="small" variant="outlined" startIcon={<LockIcon />} onClick={() => onPublish(model.publishRows, true)}>
              Publish private ({model.publishRows.length})…
            </Button>
          </Tip>
          <Tip title={model.publishTooltip} disabled={!model.publishEnabled} sizeOnly={sizeOnly}>
            <Button size="small" variant="outlined" startIcon={<PublicIcon />} onClick={() => onPublish(model.publishRows, false)}>
              Publish public ({model.publishRows.length})…
            </Button>
          </Tip>
        </>
      )}
      {trash && (
        <Tip title={trash.tooltip} disabled={!trash.enabled} sizeOnly={sizeOnly}>
          <Button size="small" variant="outlined" color="error" onClick={() => onTrash(trash.targets)}>
            Move to Trash…
          </Button>
        </Tip>
      )}
      {github && (
        <>
          <Tip title={github.archiveTooltip} disabled={!github.archiveEnabled} sizeOnly={sizeOnly}>
            <Button size="small" onClick={() => onArchive(github.names)}>
              Archive
            </Button>
          </Tip>
          <Tip title={github.archiveTooltip} disabled={!github.archiveEnabled} sizeOnly={sizeOnly}>
            <Button size="small" onClick={() => onMakePrivate(github.names)}>
              Make private
            </Button>
          </Tip>
          <Tip title={github.deleteTooltip} disabled={!github.deleteEnabled} sizeOnly={sizeOnly}>
            <Button size="small" variant="outlined" color="error" onClick={() => onDelete(github.names)}>
              Delete from GitHub…
            </Button>
          </Tip>
        </>
      )}
    </Box>
  );
}

const NOTHING = () => {};
const WIDEST_FLAGS: BulkFlags = {
  busy: false,
  localMutationBusy: false,
  localActionsReady: true,
  catalogBusy: false,
  metadataReady: true,
  metadataReadOnly: false,
  metadataSaving: false,
  localMode: false,
};

/// The model of the widest bar, kept across mounts of the view over the same rows.
const widestModel = lastResult((rows: ProjectRow[]) => bulkBarModel(rows, () => false, WIDEST_FLAGS));

/// The widest bar `rows` can make: all of them selected, with every button they can offer.
const WidestBulkBar = memo(function WidestBulkBar({ rows }: { rows: ProjectRow[] }) {
  return (
    <BulkBar
      sizeOnly
      model={widestModel(rows)}
      onEditMetadata={NOTHING}
      onInitializeGit={NOTHING}
      onPublish={NOTHING}
      onTrash={NOTHING}
      onArchive={NOTHING}
      onMakePrivate={NOTHING}
      onDelete={NOTHING}
    />
  );
});

/// Where the bar goes: over the flexible space that ends the toolbar's last line, centred on that
/// line, where the widest bar fits there; else on a line of its own under the toolbar's, which the
/// toolbar keeps whether or not rows are selected.
type Place = { kind: "inline"; center: number } | { kind: "line"; height: number };

const placeKey = (place: Place) => (place.kind === "inline" ? `inline ${place.center}` : `line ${place.height}`);

/// The toolbar's padding (and its gap between lines), in pixels.
const TOOLBAR_PADDING = 12;

/// Places the bulk bar so that selecting rows never moves what is below the toolbar: the bar is
/// laid over the toolbar, never in its flow, in a place that does not depend on the selection.
/// Gives the toolbar its ref and extra style, the flexible space its ref, and draws, hidden, the
/// widest bar `rows` can make, against which the place is measured. Nothing is measured while the
/// view is not `shown` (another view over it).
export function useBulkBarPlace(rows: ProjectRow[], shown = true) {
  const toolbar = useRef<HTMLElement | null>(null);
  const spacer = useRef<HTMLElement | null>(null);
  const probe = useRef<HTMLElement | null>(null);
  const [place, setPlace] = useState<Place | null>(null);

  const measure = useCallback(() => {
    const space = spacer.current;
    const widest = probe.current;
    if (!space || !widest) return;
    const next: Place =
      widest.offsetWidth <= space.offsetWidth
        ? { kind: "inline", center: space.offsetTop + space.offsetHeight / 2 }
        : { kind: "line", height: widest.offsetHeight };
    setPlace((current) => (current !== null && placeKey(current) === placeKey(next) ? current : next));
  }, []);

  // Measured again as the view shows again, before it paints: rows may have changed meanwhile.
  useLayoutEffect(() => {
    if (!shown) return;
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    for (const element of [toolbar.current, spacer.current, probe.current]) if (element) observer.observe(element);
    return () => observer.disconnect();
  }, [measure, shown]);

  const toolbarStyle: CSSProperties = { position: "relative" };
  if (place?.kind === "line") toolbarStyle.paddingBottom = 2 * TOOLBAR_PADDING + place.height;
  const barStyle: CSSProperties =
    place?.kind === "inline"
      ? { position: "absolute", right: TOOLBAR_PADDING, top: place.center, transform: "translateY(-50%)" }
      : { position: "absolute", right: TOOLBAR_PADDING, bottom: TOOLBAR_PADDING, height: place?.height, maxWidth: `calc(100% - ${2 * TOOLBAR_PADDING}px)` };

  const widest = (
    <div
      ref={(element) => {
        probe.current = element;
      }}
      aria-hidden
      style={{ position: "absolute", left: TOOLBAR_PADDING, top: 0, visibility: "hidden", width: "max-content", maxWidth: `calc(100% - ${2 * TOOLBAR_PADDING}px)` }}
    >
      <WidestBulkBar rows={rows} />
    </div>
  );
  return {
    toolbarRef: (element: HTMLElement | null) => {
      toolbar.current = element;
    },
    spacerRef: (element: HTMLElement | null) => {
      spacer.current = element;
    },
    toolbarStyle,
    barStyle,
    widest,
  };
}
