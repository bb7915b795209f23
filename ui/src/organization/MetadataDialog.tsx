// Organizes one project: category, role, tags, priority, pillars and notes.
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import MenuItem from "@mui/material/MenuItem";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { memo, useCallback, useRef, useState } from "react";
import type { ProjectRow } from "../projects/rows";
import type { MetadataDefinition, MetadataStore } from "../shell/records";
import { EditorDialogProps, ErrorAlert, PreservedWarning, priorityOptions, SaveActions } from "./DialogParts";
import { useDialogSave, useKeyedDraft, usePreservedDraft } from "./draft";
import { LabelPicker, LabelsPicker } from "./LabelPicker";
import {
  findMetadataEntry,
  normalizeMetadataStore,
  resolveLabel,
  resolveLabels,
  saveMetadataEntry,
  type LabelValue,
} from "./metadata";
import { shownName } from "../shared/shownName";
import { MarkedField } from "../shared/MarkedField";

export interface MetadataDialogProps extends EditorDialogProps {
  project: ProjectRow | null;
  login: string;
}

interface Values {
  category: LabelValue;
  role: LabelValue;
  tags: LabelValue[];
  priority: number | null;
  pillars: LabelValue[];
  notes: string;
}

function initialValues(store: MetadataStore, login: string, project: ProjectRow | null): Values {
  const entry = project ? findMetadataEntry(store, login, project) : null;
  const byId = (list: MetadataDefinition[], id: string | null | undefined) =>
    id == null ? null : (list.find((definition) => definition.id === id) ?? null);
  // Stored order of the lists; ids without a definition are left out.
  const held = (list: MetadataDefinition[], ids: readonly string[] | undefined) => {
    const wanted = new Set(ids);
    return list.filter((definition) => wanted.has(definition.id));
  };
  return {
    category: byId(store.categories, entry?.categoryId),
    role: byId(store.roles, entry?.roleId),
    tags: held(store.tags, entry?.tagIds),
    priority: entry?.priority ?? null,
    pillars: held(store.pillars, entry?.pillarIds),
    notes: entry?.notes ?? "",
  };
}

// Five of the field's lines as the toolkit sizes them: its line height (1.4375em) in whole pixels.
const NOTES_SLOTS = {
  input: { inputComponent: "textarea" },
  htmlInput: { maxLength: 2000, type: undefined, style: { height: "calc(5 * round(1.4375em, 1px))" } },
} as const;

export function MetadataDialog({ project, login, store, readOnly, onClose, onSave }: MetadataDialogProps) {
  const open = project !== null;
  const key = project ? JSON.stringify([login, project.id]) : null;
  const [values, setValues] = useKeyedDraft(key, () => initialValues(store, login, project));
  const { error, saving, run } = useDialogSave(key, onClose);
  const blocked = usePreservedDraft(open, readOnly);
  // One handler a field, stable: a change in one picker draws that picker alone, not the pickers
  // of hundreds of labels beside it.
  const set = useCallback((change: Partial<Values>) => setValues((previous) => ({ ...previous, ...change })), [setValues]);
  const setCategory = useCallback((category: LabelValue) => set({ category }), [set]);
  const setRole = useCallback((role: LabelValue) => set({ role }), [set]);
  const setTags = useCallback((tags: LabelValue[]) => set({ tags }), [set]);
  const setPillars = useCallback((pillars: LabelValue[]) => set({ pillars }), [set]);
  // The notes field keeps its own text: a key draws the field alone, not the dialog around it.
  // What was typed belongs to the draft of one opening.
  const typedNotes = useRef<string | null>(null);
  const typedFor = useRef(key);
  if (typedFor.current !== key) [typedFor.current, typedNotes.current] = [key, null];
  const setNotes = useCallback((notes: string) => (typedNotes.current = notes), []);

  const save = () =>
    run(async () => {
      if (!project) return;
      const copy = structuredClone(store);
      const entry = {
        categoryId: resolveLabel(copy, "categories", values.category),
        tagIds: resolveLabels(copy, "tags", values.tags),
        roleId: resolveLabel(copy, "roles", values.role),
        priority: values.priority,
        pillarIds: resolveLabels(copy, "pillars", values.pillars),
        notes: typedNotes.current ?? values.notes,
        resources: findMetadataEntry(store, login, project).resources,
      };
      await onSave(normalizeMetadataStore(saveMetadataEntry(copy, login, project, entry)));
    });

  return (
    <Dialog open={open} onClose={() => !saving && onClose()} maxWidth="md" fullWidth>
      <DialogTitle>Organize {project && shownName(project.name)}</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          <ErrorAlert error={error} />
          <PreservedWarning blocked={blocked} />
          <Typography variant="body2" color="text.secondary">
            Choose existing labels or type a new value and press Enter to create it.
          </Typography>
          <Stack direction="row" spacing={2}>
            <LabelPicker autoFocus label="Primary category" options={store.categories} value={values.category} onChange={setCategory} />
            <LabelPicker label="Portfolio role" options={store.roles} value={values.role} onChange={setRole} />
          </Stack>
          <LabelsPicker label="Custom tags" options={store.tags} values={values.tags} limitTags={4} onChange={setTags} />
          <Stack direction="row" spacing={2}>
            <TextField
              select
              label="Priority"
              sx={{ width: 180, flexShrink: 0 }}
              value={values.priority === null ? "" : String(values.priority)}
              onChange={(event) => set({ priority: event.target.value === "" ? null : Number(event.target.value) })}
            >
              <MenuItem value="">No priority</MenuItem>
              {priorityOptions.map((option) => (
                <MenuItem key={option.value} value={String(option.value)}>
                  {option.label}
                </MenuItem>
              ))}
            </TextField>
            <LabelsPicker label="Portfolio pillars" options={store.pillars} values={values.pillars} onChange={setPillars} />
          </Stack>
          <NotesField key={key} initial={values.notes} onChange={setNotes} />
        </Stack>
      </DialogContent>
      <SaveActions saving={saving} readOnly={readOnly} blocked={blocked} onClose={onClose} onSave={save}>
        Save
      </SaveActions>
    </Dialog>
  );
}

/// A fixed number of lines that scrolls: a field that grows with its text measures itself on every
/// key, and 2,000 characters would push the dialog's buttons away. A plain text area: the
/// toolkit's own sizes even five fixed lines by measuring a hidden copy of the text on every key.
const NotesField = memo(function NotesField({ initial, onChange }: { initial: string; onChange: (notes: string) => void }) {
  const [notes, setNotes] = useState(initial);
  const change = useCallback((value: string) => {
    setNotes(value);
    onChange(value);
  }, [onChange]);
  return (
    <MarkedField
      label="Purpose / notes"
      multiline
      rows={5}
      value={notes}
      onValueChange={change}
      slotProps={NOTES_SLOTS}
    />
  );
});
