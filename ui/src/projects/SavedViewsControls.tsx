import { useRef, useState, type ReactNode } from "react";
import { useOpenedOnce } from "../shared/openedOnce";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import IconButton from "@mui/material/IconButton";
import ListItemText from "@mui/material/ListItemText";
import MenuItem from "@mui/material/MenuItem";
import Popover from "@mui/material/Popover";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import AddIcon from "@mui/icons-material/Add";
import ChevronLeftIcon from "@mui/icons-material/ChevronLeft";
import ChevronRightIcon from "@mui/icons-material/ChevronRight";
import DeleteOutlinedIcon from "@mui/icons-material/DeleteOutlined";
import SaveIcon from "@mui/icons-material/Save";
import StarIcon from "@mui/icons-material/Star";
import StarBorderIcon from "@mui/icons-material/StarBorder";
import ViewColumnIcon from "@mui/icons-material/ViewColumn";
import { Described, Unavailable, useLazyTooltip, withAnchor } from "../shared/LazyTooltip";
import { IconAction } from "../shared/IconAction";
import { ARROW_ROW, moveAcrossRows } from "../shared/rowArrows";
import type { TableColumn } from "./columns";
import type { TableLayout } from "./tableState";
import { shownName } from "../shared/shownName";
import {
  MAX_VIEW_NAME,
  VIEWS_FULL_TOOLTIP,
  canSaveNewView,
  isRequiredColumn,
  moveColumn,
  toggleColumnHidden,
  type TablePreferencesDocument,
} from "./tablePreferences";

const CURRENT_VIEW = "__current_view__";

export interface SavedViewsControlsProps {
  preferences: TablePreferencesDocument;
  activeViewId: string | null;
  layout: TableLayout;
  columns: readonly Pick<TableColumn, "id" | "label" | "hideable">[];
  onSelectView: (viewId: string | null) => void;
  /// The name is already trimmed.
  onSaveView: (name: string) => void;
  onUpdateView: () => void;
  onDeleteView: () => void;
  onToggleDefault: () => void;
  onLayoutChange: (layout: TableLayout) => void;
}

export function SavedViewsControls(props: SavedViewsControlsProps) {
  const { preferences, activeViewId } = props;
  const [saveOpen, setSaveOpen] = useState(false);
  const [layoutOpen, setLayoutOpen] = useState(false);
  const layoutButton = useRef<HTMLButtonElement>(null);
  const selected = preferences.views.find((view) => view.id === activeViewId) ?? null;
  const isDefault = selected !== null && preferences.defaultViewId === selected.id;
  const canSave = canSaveNewView(preferences);
  // Mounted when first opened, as they cost the toolkit's popup machinery at every mount of the view.
  const saveShown = useOpenedOnce(saveOpen && canSave);
  const layoutShown = useOpenedOnce(layoutOpen);

  return (
    <Box sx={{ display: "inline-flex", alignItems: "center", gap: 0.5 }}>
      <TextField
        select
        size="small"
        label="Saved view"
        sx={{ minWidth: 170 }}
        value={selected ? selected.id : CURRENT_VIEW}
        slotProps={{ select: { renderValue: () => (selected ? shownName(selected.name) : "Current view") } }}
      >
        {/* Each entry selects on its own click: the select reports no change for the entry it
            already holds, and choosing the selected view again brings its saved state back. */}
        <MenuItem value={CURRENT_VIEW} onClick={() => props.onSelectView(null)}>
          <ListItemText primary="Current view" slotProps={{ primary: { sx: { fontStyle: "italic" } } }} />
        </MenuItem>
        {preferences.views.map((view) => (
          <MenuItem key={view.id} value={view.id} onClick={() => props.onSelectView(view.id)}>
            <ListItemText primary={shownName(view.name)} secondary={preferences.defaultViewId === view.id ? "Default" : undefined} />
          </MenuItem>
        ))}
      </TextField>
      <Described title={canSave ? "Save the current filters, sorting, and layout as a new view" : VIEWS_FULL_TOOLTIP} disabled={!canSave}>
        <IconButton size="small" aria-label="Save new view" aria-haspopup="dialog" onClick={() => setSaveOpen(true)}>
          <AddIcon fontSize="small" />
        </IconButton>
      </Described>
      <Described title={selected ? `Update ${shownName(selected.name)}` : "Select a saved view to update it"} disabled={!selected}>
        <IconButton size="small" aria-label="Update selected saved view" onClick={props.onUpdateView}>
          <SaveIcon fontSize="small" />
        </IconButton>
      </Described>
      <Described
        title={
          selected ? (isDefault ? "Stop applying this view by default" : "Apply this view by default") : "Select a saved view to make it the default"
        }
        disabled={!selected}
      >
        <IconButton size="small" aria-label={isDefault ? "Clear default view" : "Set default view"} onClick={props.onToggleDefault}>
          {isDefault ? <StarIcon fontSize="small" color="warning" /> : <StarBorderIcon fontSize="small" />}
        </IconButton>
      </Described>
      <Described title={selected ? `Delete ${shownName(selected.name)}` : "Select a saved view to delete it"} disabled={!selected}>
        <IconButton size="small" color="error" aria-label="Delete selected saved view" onClick={props.onDeleteView}>
          <DeleteOutlinedIcon fontSize="small" />
        </IconButton>
      </Described>
      <Described title="Customize columns and row density">
        <IconButton
          size="small"
          ref={layoutButton}
          aria-label="Customize table columns"
          aria-haspopup="dialog"
          aria-expanded={layoutOpen}
          onClick={() => setLayoutOpen(true)}
        >
          <ViewColumnIcon fontSize="small" />
        </IconButton>
      </Described>
      {saveShown && (
        <SaveViewDialog
          open={saveOpen && canSave}
          onClose={() => setSaveOpen(false)}
          onSave={(name) => {
            setSaveOpen(false);
            props.onSaveView(name);
          }}
        />
      )}
      {layoutShown && (
        <Popover
          open={layoutOpen}
          anchorEl={layoutButton.current}
          onClose={() => setLayoutOpen(false)}
          anchorOrigin={{ vertical: "bottom", horizontal: "right" }}
          transformOrigin={{ vertical: "top", horizontal: "right" }}
        >
          <TableLayoutPanel layout={props.layout} columns={props.columns} onLayoutChange={props.onLayoutChange} />
        </Popover>
      )}
    </Box>
  );
}

/// The typed name survives a cancel, for the next opening.
export function SaveViewDialog({ open, onClose, onSave }: { open: boolean; onClose: () => void; onSave: (name: string) => void }) {
  const [name, setName] = useState("");
  const trimmed = name.trim();
  const save = () => {
    if (trimmed === "") return;
    setName("");
    onSave(trimmed);
  };
  return (
    <Dialog open={open} onClose={onClose} maxWidth="xs" fullWidth>
      <DialogTitle>Save current view</DialogTitle>
      <DialogContent>
        <TextField
          autoFocus
          fullWidth
          margin="dense"
          label="View name"
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              save();
            }
          }}
          slotProps={{ htmlInput: { maxLength: MAX_VIEW_NAME } }}
        />
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Cancel</Button>
        <Unavailable reason={trimmed === "" ? "Type a name for the view" : null}>
          <Button variant="contained" onClick={save}>
            Save view
          </Button>
        </Unavailable>
      </DialogActions>
    </Dialog>
  );
}

export function TableLayoutPanel({
  layout,
  columns,
  onLayoutChange,
}: {
  layout: TableLayout;
  columns: readonly Pick<TableColumn, "id" | "label" | "hideable">[];
  onLayoutChange: (layout: TableLayout) => void;
}): ReactNode {
  const byId = new Map(columns.map((column) => [column.id, column]));
  const last = layout.columnOrder.length - 1;
  return (
    <Box sx={{ width: 340, p: 2 }} onKeyDown={moveAcrossRows}>
      <Typography variant="subtitle1" component="h2" sx={{ mb: 1 }}>
        Table layout
      </Typography>
      <ToggleButtonGroup
        {...LINE}
        exclusive
        size="small"
        value={layout.density}
        onChange={(_, density) => {
          if (density && density !== layout.density) onLayoutChange({ ...layout, density });
        }}
        sx={{ mb: 1 }}
      >
        <ToggleButton value="compact">Compact</ToggleButton>
        <ToggleButton value="comfortable">Comfortable</ToggleButton>
      </ToggleButtonGroup>
      {layout.columnOrder.map((id, index) => {
        const label = byId.get(id)?.label ?? id;
        const required = !(byId.get(id)?.hideable ?? !isRequiredColumn(id));
        const shown = !layout.hiddenColumns.includes(id);
        return (
          <Box key={id} {...LINE} sx={{ display: "flex", alignItems: "center" }}>
            <ColumnCheckbox
              label={`${shown ? "Hide" : "Show"} ${label} column`}
              checked={shown}
              required={required}
              onToggle={() => onLayoutChange(toggleColumnHidden(layout, id))}
            />
            <Typography variant="body2" sx={{ flex: 1 }}>
              {label}
            </Typography>
            {/* At either end the button keeps the focus it had while the column moved there. */}
            <IconAction
              title={`Move ${label} column left`}
              reason={index === 0 ? `${label} is already the first column` : null}
              onClick={() => onLayoutChange(moveColumn(layout, id, -1))}
              icon={<ChevronLeftIcon fontSize="small" />}
            />
            <IconAction
              title={`Move ${label} column right`}
              reason={index === last ? `${label} is already the last column` : null}
              onClick={() => onLayoutChange(moveColumn(layout, id, 1))}
              icon={<ChevronRightIcon fontSize="small" />}
            />
          </Box>
        );
      })}
      {Object.keys(layout.columnWidths).length > 0 && (
        <Box {...LINE} sx={{ mt: 1 }}>
          <Button size="small" onClick={() => onLayoutChange({ ...layout, columnWidths: {} })}>
            Reset column widths
          </Button>
        </Box>
      )}
    </Box>
  );
}

const NOTHING = () => {};
/// A line of the layout panel's controls, which Up and Down move between.
const LINE = { [ARROW_ROW]: "" };

/// A column's shown box, described by its tooltip; a required column's box keeps the focus to
/// tell why it cannot be unticked.
function ColumnCheckbox({ label, checked, required, onToggle }: { label: string; checked: boolean; required: boolean; onToggle: () => void }) {
  const { anchorProps, tooltip } = useLazyTooltip(required ? "This column is required" : "Show or hide this column", true);
  return (
    <>
      <Checkbox
        size="small"
        checked={checked}
        disableRipple={required}
        onChange={required ? NOTHING : onToggle}
        slotProps={{
          // Held checked by its value: a click's default must run, or the box would lose its tick.
          input: withAnchor({ "aria-label": label, "aria-disabled": required || undefined }, anchorProps),
        }}
      />
      {tooltip}
    </>
  );
}
