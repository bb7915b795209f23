// Pieces every organization editor shows the same way.
import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import DialogActions from "@mui/material/DialogActions";
import type { ReactNode } from "react";
import type { MetadataStore } from "../shell/records";
import { preservedDraftWarning } from "./draft";

export function PreservedWarning({ blocked }: { blocked: boolean }) {
  return blocked ? <Alert severity="warning">{preservedDraftWarning}</Alert> : null;
}

export function ErrorAlert({ error }: { error: string | null }) {
  return error ? <Alert severity="error">{error}</Alert> : null;
}

/// Priority choices from highest to lowest, as the pickers label them.
export const priorityOptions: readonly { value: number; label: string }[] = [
  { value: 5, label: "5 — Highest" },
  { value: 4, label: "4" },
  { value: 3, label: "3" },
  { value: 2, label: "2" },
  { value: 1, label: "1 — Lowest" },
];

/// Why an editing dialog's control is disabled while the dialog saves.
export const SAVING_REASON = "Wait for the save to finish";

/// What every editing dialog receives besides what it edits.
export interface EditorDialogProps {
  store: MetadataStore;
  readOnly: boolean;
  onClose: () => void;
  /// The organization save; resolves once saved, rejects with the failure's text.
  onSave: (store: MetadataStore) => Promise<unknown>;
}

/// "Cancel" and the save button; neither works while a save runs.
export function SaveActions({ saving, onClose, onSave, saveDisabled, children }: {
  saving: boolean;
  onClose: () => void;
  onSave: () => void;
  saveDisabled: boolean;
  children: ReactNode;
}) {
  return (
    <DialogActions>
      <Button onClick={onClose} disabled={saving}>
        Cancel
      </Button>
      <Button variant="contained" onClick={onSave} disabled={saving || saveDisabled}>
        {children}
      </Button>
    </DialogActions>
  );
}
