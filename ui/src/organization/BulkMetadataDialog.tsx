// One edit for every selected project, a mode per field.
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import MenuItem from "@mui/material/MenuItem";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import type { ReactNode } from "react";
import type { ProjectRow } from "../projects/rows";
import { bulkCheckMessage, bulkEditStore, bulkFormChanges, emptyBulkForm, selectionSignature, type BulkCheck, type BulkForm, type ListMode, type SingleMode } from "./bulkEdit";
import { EditorDialogProps, ErrorAlert, PreservedWarning, priorityOptions, SaveActions } from "./DialogParts";
import { useDialogSave, useKeyedDraft, usePreservedDraft } from "./draft";
import { LabelPicker, LabelsPicker } from "./LabelPicker";

export interface BulkMetadataDialogProps extends EditorDialogProps {
  projects: readonly ProjectRow[] | null;
  login: string;
}

const singleModes: readonly [SingleMode, string][] = [
  ["unchanged", "Unchanged"],
  ["set", "Set"],
  ["clear", "Clear"],
];

const listModes: readonly [ListMode, string][] = [
  ["unchanged", "Unchanged"],
  ["add", "Add"],
  ["remove", "Remove"],
  ["replace", "Replace"],
  ["clear", "Clear"],
];

function FieldLine<M extends string>({ label, modes, mode, onMode, children }: {
  label: string;
  modes: readonly [M, string][];
  mode: M;
  onMode: (mode: M) => void;
  children?: ReactNode;
}) {
  return (
    <Stack direction="row" spacing={2} sx={{ alignItems: "flex-start" }}>
      <TextField select label={label} value={mode} onChange={(event) => onMode(event.target.value as M)} sx={{ width: 160, flexShrink: 0 }}>
        {modes.map(([value, text]) => (
          <MenuItem key={value} value={value}>
            {text}
          </MenuItem>
        ))}
      </TextField>
      {children}
    </Stack>
  );
}

const needsValues = (mode: ListMode) => mode === "add" || mode === "remove" || mode === "replace";

export function BulkMetadataDialog({ projects, login, store, readOnly, onClose, onSave }: BulkMetadataDialogProps) {
  const open = projects !== null;
  const signature = projects ? selectionSignature(projects) : null;
  const [form, setForm] = useKeyedDraft<BulkForm>(signature, () => structuredClone(emptyBulkForm));
  const { error, setError, saving, run } = useDialogSave(signature, onClose);
  // The field a refused check named; its alert lasts only while that field still fails.
  const [refused, setRefused] = useKeyedDraft<BulkCheck | null>(signature, () => null);
  const checkMessage = refused ? bulkCheckMessage(store, form, refused) : null;
  const blocked = usePreservedDraft(open, readOnly, signature);
  const count = projects?.length ?? 0;
  const set = <K extends keyof BulkForm>(field: K, change: Partial<BulkForm[K]>) =>
    setForm((previous) => ({ ...previous, [field]: { ...previous[field], ...change } }));

  const apply = () => {
    if (!projects) return;
    const result = bulkEditStore(store, login, projects, form);
    // A failed check saves nothing and keeps the dialog open with its message.
    setRefused(result.error !== null ? result.field : null);
    if (result.error !== null) {
      setError(null);
      return;
    }
    void run(() => onSave(result.store));
  };

  return (
    <Dialog open={open} onClose={() => !saving && onClose()} maxWidth="md" fullWidth>
      <DialogTitle>Edit metadata for {count} projects</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          <ErrorAlert error={error ?? checkMessage} />
          <PreservedWarning blocked={blocked} />
          <Typography variant="body2" color="text.secondary">
            Unchanged fields retain each project's current value. New labels are created once and shared across the
            selection. Remove mode accepts existing labels only.
          </Typography>
          <FieldLine label="Category" modes={singleModes} mode={form.category.mode} onMode={(mode) => set("category", { mode })}>
            {form.category.mode === "set" && (
              <LabelPicker label="Category value" options={store.categories} value={form.category.value} onChange={(value) => set("category", { value })} />
            )}
          </FieldLine>
          <FieldLine label="Tags" modes={listModes} mode={form.tags.mode} onMode={(mode) => set("tags", { mode })}>
            {needsValues(form.tags.mode) && (
              <LabelsPicker label="Tag values" options={store.tags} values={form.tags.values} onChange={(values) => set("tags", { values })} />
            )}
          </FieldLine>
          <FieldLine label="Role" modes={singleModes} mode={form.role.mode} onMode={(mode) => set("role", { mode })}>
            {form.role.mode === "set" && (
              <LabelPicker label="Role value" options={store.roles} value={form.role.value} onChange={(value) => set("role", { value })} />
            )}
          </FieldLine>
          <FieldLine label="Priority" modes={singleModes} mode={form.priority.mode} onMode={(mode) => set("priority", { mode })}>
            {form.priority.mode === "set" && (
              <TextField
                select
                label="Priority value"
                sx={{ width: 180 }}
                value={String(form.priority.value)}
                onChange={(event) => set("priority", { value: Number(event.target.value) })}
              >
                {priorityOptions.map((option) => (
                  <MenuItem key={option.value} value={String(option.value)}>
                    {option.label}
                  </MenuItem>
                ))}
              </TextField>
            )}
          </FieldLine>
          <FieldLine label="Pillars" modes={listModes} mode={form.pillars.mode} onMode={(mode) => set("pillars", { mode })}>
            {needsValues(form.pillars.mode) && (
              <LabelsPicker label="Pillar values" options={store.pillars} values={form.pillars.values} onChange={(values) => set("pillars", { values })} />
            )}
          </FieldLine>
          <FieldLine label="Notes" modes={singleModes} mode={form.notes.mode} onMode={(mode) => set("notes", { mode })}>
            {form.notes.mode === "set" && (
              <TextField
                label="Notes value"
                multiline
                fullWidth
                minRows={2}
                value={form.notes.value}
                onChange={(event) => set("notes", { value: event.target.value })}
                slotProps={{ htmlInput: { maxLength: 2000 } }}
              />
            )}
          </FieldLine>
        </Stack>
      </DialogContent>
      <SaveActions saving={saving} readOnly={readOnly} blocked={blocked} reason={bulkFormChanges(form) ? null : "Choose a field to change first"} onClose={onClose} onSave={apply}>
        Apply to {count}
      </SaveActions>
    </Dialog>
  );
}
