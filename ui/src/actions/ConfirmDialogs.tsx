import { useState, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import type { TrashTarget } from "../root/batchActions";
import { platformFamily, platformWording } from "../shared/platform";
import { shownName } from "../shared/shownName";
import { Unavailable } from "../shared/LazyTooltip";
import { confirmationMatches, deleteReposTexts, trashProjectsTexts, trashTargetLabel, type ConfirmationTexts } from "./confirmation";
import { ChipFlow } from "../shared/ChipFlow";

/// The typed text belongs to one opening of the dialog for one target list: a new list starts
/// empty, and so does the same list opened again, however the dialog was closed.
function useTypedFor<T>(targets: T | null): [string, (text: string) => void] {
  const [typed, setTyped] = useState({ targets, text: "" });
  if (targets === null && typed.targets !== null) setTyped({ targets, text: "" });
  return [typed.targets === targets ? typed.text : "", (text) => setTyped({ targets, text })];
}

/// A name from outside wraps anywhere, so the longest shows whole inside the dialog.
const WHOLE = { overflowWrap: "anywhere" } as const;

function TypeToConfirmDialog<T>(props: {
  targets: T[] | null;
  texts: ConfirmationTexts | null;
  severity: "error" | "warning";
  chips: string[];
  confirmLabel: string;
  onConfirm: (targets: T[]) => void;
  onClose: () => void;
}): ReactNode {
  const [typed, setTyped] = useTypedFor(props.targets);
  const { targets, texts } = props;
  if (!targets || targets.length === 0 || !texts) return null;
  const prompt = `Type ${texts.phrase} to confirm`;
  // The field's Enter and the button act only once the phrase matches.
  const reason = confirmationMatches(typed, texts.phrase) ? null : prompt;
  const confirm = () => {
    if (reason === null) props.onConfirm(targets);
  };
  return (
    <Dialog open onClose={props.onClose} maxWidth="sm" fullWidth>
      <DialogTitle sx={WHOLE}>{texts.title}</DialogTitle>
      <DialogContent>
        <Alert variant="outlined" severity={props.severity} sx={{ mb: 2 }}>
          {texts.alert}
        </Alert>
        {props.chips.length > 0 && (
          <Box sx={{ mb: 2 }}>
            <ChipFlow name="Selected projects" labels={props.chips} variant="outlined" color={props.severity} gap={0.5} maxHeight={160} />
          </Box>
        )}
        <Typography variant="body2" sx={{ mb: 1, ...WHOLE }}>
          Type <strong>{texts.phrase}</strong> to confirm.
        </Typography>
        <TextField
          autoFocus
          fullWidth
          size="small"
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              confirm();
            }
          }}
          slotProps={{ htmlInput: { "aria-label": prompt, autoComplete: "off", spellCheck: false } }}
        />
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose}>Cancel</Button>
        <Unavailable reason={reason}>
          <Button color="error" variant="contained" onClick={confirm}>
            {props.confirmLabel}
          </Button>
        </Unavailable>
      </DialogActions>
    </Dialog>
  );
}

export function DeleteReposDialog({ targets, onConfirm, onClose }: { targets: string[] | null; onConfirm: (names: string[]) => void; onClose: () => void }) {
  return (
    <TypeToConfirmDialog
      targets={targets}
      texts={targets && targets.length > 0 ? deleteReposTexts(targets) : null}
      severity="error"
      chips={targets && targets.length > 1 ? targets.map(shownName) : []}
      confirmLabel="Delete from GitHub"
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}

/// `platform` is the backend's reported platform, when known; it picks the Trash's wording.
export function TrashProjectsDialog({
  targets,
  onConfirm,
  onClose,
  platform,
}: {
  targets: TrashTarget[] | null;
  onConfirm: (targets: TrashTarget[]) => void;
  onClose: () => void;
  platform?: string | null;
}) {
  const { trashDestination } = platformWording(platformFamily(platform));
  return (
    <TypeToConfirmDialog
      targets={targets}
      texts={targets && targets.length > 0 ? trashProjectsTexts(targets, trashDestination) : null}
      severity="warning"
      chips={targets ? targets.map(trashTargetLabel) : []}
      confirmLabel="Move to Trash"
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}
