// Pieces every organization editor shows the same way.
import Alert from "@mui/material/Alert";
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
