// Manages the label definitions: names, colours, descriptions, order, additions and deletions.
import AddIcon from "@mui/icons-material/Add";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import { memo, useMemo, useRef, useState } from "react";
import type { MetadataDefinition, MetadataStore } from "../shell/records";
import { EditorDialogProps, ErrorAlert, PreservedWarning, SaveActions } from "./DialogParts";
import { Icon, IconButton, TabBar } from "../shared/controls";
import { ArrowDownward, ArrowUpward, DeleteOutlined, type IconDrawing } from "../shared/iconPaths";
import { useDialogSave, useKeyedDraft, usePreservedDraft } from "./draft";
import { normalizeMetadataStore, taxonomyKinds, type TaxonomyKind } from "./metadata";
import { addDefinition, moveDefinition, removeDefinition, validateTaxonomy } from "./taxonomy";
import { shownName } from "../shared/shownName";
import { MarkedInput } from "../shared/MarkedField";
import { useItemIds, VirtualStack } from "../shared/VirtualStack";

export interface TaxonomyDialogProps extends EditorDialogProps {
  open: boolean;
}

// One size whatever the tab shows, so switching tabs does not move the dialog: the tabs stay put
// and the list scrolls under them.
const PAPER_SX = { height: "min(720px, calc(100% - 64px))" } as const;
/// About what the dialog shows around its list (title, tabs, hint, buttons): what the list has of
/// the paper's height before it is measured, so a tab opens drawing the rows in view, not a window's.
const AROUND_LIST = 240;
const listRoom = () => Math.max(0, Math.min(720, window.innerHeight - 64) - AROUND_LIST);

// Kept while the dialog is closed, so it reopens on the tab the user left.
export function TaxonomyDialog({ open, store, readOnly, onClose, onSave }: TaxonomyDialogProps) {
  const [kind, setKind] = useState<TaxonomyKind>("categories");
  // The store as it was at the opening: nothing edits a store in place (each edit below makes new
  // lists and entries), so it serves as the working copy without copying every project's entry.
  const [working, setWorking] = useKeyedDraft<MetadataStore>(open ? "open" : null, () => store);
  const { error, saving, run } = useDialogSave(open ? "open" : null, onClose);
  const blocked = usePreservedDraft(open, readOnly);
  const problem = validateTaxonomy(working);
  const { singular, plural } = taxonomyKinds.find((entry) => entry.kind === kind)!;
  const list = working[kind];
  const ids = useItemIds(list, definitionId);

  // One set of actions for every row while the tab stays: an edit draws its own row alone.
  const update = useRef(setWorking);
  update.current = setWorking;
  const actions = useMemo<RowActions>(
    () => ({
      edit: (index, change) =>
        update.current((previous) => ({
          ...previous,
          [kind]: previous[kind].map((definition, position) => (position === index ? { ...definition, ...change } : definition)),
        })),
      move: (index, step) => update.current((previous) => moveDefinition(previous, kind, index, step)),
      remove: (id) => update.current((previous) => removeDefinition(previous, kind, id)),
    }),
    [kind],
  );

  const save = () => run(() => onSave(normalizeMetadataStore(working)));

  return (
    <Dialog open={open} onClose={() => !saving && onClose()} maxWidth="md" fullWidth slotProps={{ paper: { sx: PAPER_SX } }}>
      <DialogTitle>Manage project organization</DialogTitle>
      <Stack spacing={2} sx={{ px: 3, pb: 1 }}>
        <PreservedWarning blocked={blocked} />
        <TabBar items={TABS} value={kind} onChange={setKind} />
      </Stack>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          <ErrorAlert error={error} />
          {problem !== null && <Alert severity="warning">{problem}</Alert>}
          <Typography variant="body2" color="text.secondary">
            Names and colors are editable. Deleting a definition removes it from every project when you save.
          </Typography>
          {/* Drawn near the view: a tab of hundreds of labels costs what it shows. */}
          <Box>
            <VirtualStack
              placed
              viewportGuess={listRoom()}
              listName={plural}
              ids={ids}
              estimate={56}
              spacing={16}
              renderItem={(index) => <DefinitionRow definition={list[index]} index={index} last={index === list.length - 1} singular={singular} actions={actions} />}
            />
            <Button startIcon={<AddIcon />} onClick={() => setWorking((previous) => addDefinition(previous, kind))}>
              Add {singular}
            </Button>
          </Box>
        </Stack>
      </DialogContent>
      <SaveActions saving={saving} readOnly={readOnly} blocked={blocked} reason={problem} onClose={onClose} onSave={save}>
        Save changes
      </SaveActions>
    </Dialog>
  );
}

const definitionId = (definition: MetadataDefinition) => definition.id;
const TABS = taxonomyKinds.map((entry) => ({ value: entry.kind, label: entry.plural }));

interface RowActions {
  edit(index: number, change: Partial<MetadataDefinition>): void;
  move(index: number, step: -1 | 1): void;
  remove(id: string): void;
}

const ROW_STYLE = { display: "flex", alignItems: "center", gap: 8 } as const;
const COLOR_STYLE = { width: 40, height: 32, border: 0, padding: 0, backgroundColor: "transparent" } as const;
const GROW_STYLE = { flexGrow: 1 } as const;

/// One definition: its colour, name and description, and the buttons that move or delete it. Drawn
/// by the dozen as a tab opens, so of the page's own light controls.
const DefinitionRow = memo(function DefinitionRow({
  definition,
  index,
  last,
  singular,
  actions,
}: {
  definition: MetadataDefinition;
  index: number;
  last: boolean;
  singular: string;
  actions: RowActions;
}) {
  return (
    <div style={ROW_STYLE}>
      <input
        type="color"
        aria-label={`${shownName(definition.label)} color`}
        value={definition.color}
        onChange={(event) => actions.edit(index, { color: event.target.value })}
        style={COLOR_STYLE}
      />
      <MarkedInput label="Name" value={definition.label} onValueChange={(label) => actions.edit(index, { label })} maxLength={80} />
      <MarkedInput label="Description" style={GROW_STYLE} value={definition.description} onValueChange={(description) => actions.edit(index, { description })} maxLength={500} />
      <RowAction title="Move up" reason={index === 0 ? "Already first in the list" : null} drawing={ArrowUpward} onClick={() => actions.move(index, -1)} />
      <RowAction title="Move down" reason={last ? "Already last in the list" : null} drawing={ArrowDownward} onClick={() => actions.move(index, 1)} />
      <RowAction title={`Delete ${singular}`} drawing={DeleteOutlined} onClick={() => actions.remove(definition.id)} />
    </div>
  );
});

/// An icon button named by its tooltip; unavailable for a `reason`, it keeps the focus and its
/// tooltip says why.
function RowAction({ title, reason = null, drawing, onClick }: { title: string; reason?: string | null; drawing: IconDrawing; onClick: () => void }) {
  return (
    <IconButton aria-label={title} tooltip={reason ?? title} tooltipNames={reason === null} disabled={reason !== null} className="q-toolkit-focus" onClick={onClick}>
      <Icon drawing={drawing} fontSize="small" />
    </IconButton>
  );
}
