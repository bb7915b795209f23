// Pieces every organization editor shows the same way.
import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import DialogActions from "@mui/material/DialogActions";
import type { ReactNode } from "react";
import type { MetadataStore } from "../shell/records";
import { preservedDraftWarning } from "./draft";
import { metadataLockReason } from "../projects/cells";
import { Unavailable } from "../shared/LazyTooltip";
import { SAVING_REASON } from "../shared/unavailable";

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


/// What every editing dialog receives besides what it edits.
export interface EditorDialogProps {
  store: MetadataStore;
  readOnly: boolean;
  onClose: () => void;
  /// The organization save; resolves once saved, rejects with the failure's text.
  onSave: (store: MetadataStore) => Promise<unknown>;
}

/// "Cancel" and the save button; neither works while a save runs, and the save button not while
/// storage is read-only, the draft is `blocked` (preserved from a read-only time) or the dialog
/// gives a `reason` of its own. Each says why.
export function SaveActions({ saving, readOnly, blocked, reason = null, onClose, onSave, children }: {
  saving: boolean;
  readOnly: boolean;
  blocked: boolean;
  reason?: string | null;
  onClose: () => void;
  onSave: () => void;
  children: ReactNode;
}) {
  const savingReason = saving ? SAVING_REASON : null;
  const saveReason =
    savingReason ??
    metadataLockReason(true, readOnly) ??
    (blocked ? "Close and reopen this dialog to save against the latest data" : reason);
  return (
    <DialogActions>
      <Unavailable reason={savingReason}>
        <Button onClick={onClose}>Cancel</Button>
      </Unavailable>
      <Unavailable reason={saveReason}>
        <Button variant="contained" onClick={onSave}>
          {children}
        </Button>
      </Unavailable>
    </DialogActions>
  );
}
