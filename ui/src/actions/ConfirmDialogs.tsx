import { useCallback, useMemo, useState, type ReactNode } from "react";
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

/// A number that changes whenever `targets` does: each list, and each opening of the dialog for
/// one (the list is none while it is closed), draws a confirmation of its own.
function useOpening<T>(targets: T | null): number {
  const [opening, setOpening] = useState({ targets, count: 0 });
  if (opening.targets !== targets) setOpening({ targets, count: opening.count + 1 });
  return opening.targets === targets ? opening.count : opening.count + 1;
}

/// A name from outside wraps anywhere, so the longest shows whole inside the dialog.
const WHOLE = { overflowWrap: "anywhere" } as const;

function TypeToConfirmDialog<T>(props: {
  targets: T[] | null;
  texts: ConfirmationTexts | null;
  severity: "error" | "warning";
  chips: readonly string[];
  confirmLabel: string;
  onConfirm: (targets: T[]) => void;
  onClose: () => void;
}): ReactNode {
  const opening = useOpening(props.targets);
  const { targets, texts, severity, chips, onConfirm } = props;
  // What the typed text leaves alone: a key draws the field and the button, not the list.
  const named = useMemo(
    () => (
      <>
        <Alert variant="outlined" severity={severity} sx={{ mb: 2 }}>
          {texts?.alert}
        </Alert>
        {chips.length > 0 && (
          <Box sx={{ mb: 2 }}>
            <ChipFlow name="Selected projects" labels={chips} variant="outlined" color={severity} gap={0.5} maxHeight={160} />
          </Box>
        )}
      </>
    ),
    [texts?.alert, severity, chips],
  );
  const confirm = useCallback(() => targets && onConfirm(targets), [targets, onConfirm]);
  if (!targets || targets.length === 0 || !texts) return null;
  return (
    <Dialog open onClose={props.onClose} maxWidth="sm" fullWidth>
      <DialogTitle sx={WHOLE}>{texts.title}</DialogTitle>
      <TypedConfirmation key={opening} phrase={texts.phrase} confirmLabel={props.confirmLabel} onConfirm={confirm} onClose={props.onClose}>
        {named}
      </TypedConfirmation>
    </Dialog>
  );
}

/// The dialog's content and buttons. The field starts empty with each opening (the dialog draws a
/// new one) and keeps its text itself: a key draws nothing but the field, unless it makes the text
/// match `phrase` or stop matching, which draws the button. `children`, what the dialog names,
/// stays as it was while the user types.
function TypedConfirmation({ phrase, confirmLabel, onConfirm, onClose, children }: { phrase: string; confirmLabel: string; onConfirm: () => void; onClose: () => void; children: ReactNode }) {
  const [matches, setMatches] = useState(false);
  const prompt = `Type ${phrase} to confirm`;
  // The field's Enter and the button act only once the phrase matches.
  const reason = matches ? null : prompt;
  const confirm = () => {
    if (reason === null) onConfirm();
  };
  return (
    <>
      <DialogContent>
        {children}
        <Typography variant="body2" sx={{ mb: 1, ...WHOLE }}>
          Type <strong>{phrase}</strong> to confirm.
        </Typography>
        <TextField
          autoFocus
          fullWidth
          size="small"
          defaultValue=""
          onChange={(event) => setMatches(confirmationMatches(event.target.value, phrase))}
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
        <Button onClick={onClose}>Cancel</Button>
        <Unavailable reason={reason}>
          <Button color="error" variant="contained" onClick={confirm}>
            {confirmLabel}
          </Button>
        </Unavailable>
      </DialogActions>
    </>
  );
}

const NO_CHIPS: readonly string[] = [];

export function DeleteReposDialog({ targets, onConfirm, onClose }: { targets: string[] | null; onConfirm: (names: string[]) => void; onClose: () => void }) {
  const texts = useMemo(() => (targets && targets.length > 0 ? deleteReposTexts(targets) : null), [targets]);
  const chips = useMemo(() => (targets && targets.length > 1 ? targets.map(shownName) : NO_CHIPS), [targets]);
  return (
    <TypeToConfirmDialog
      targets={targets}
      texts={texts}
      severity="error"
      chips={chips}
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
  const texts = useMemo(() => (targets && targets.length > 0 ? trashProjectsTexts(targets, trashDestination) : null), [targets, trashDestination]);
  const chips = useMemo(() => (targets ? targets.map(trashTargetLabel) : NO_CHIPS), [targets]);
  return (
    <TypeToConfirmDialog
      targets={targets}
      texts={texts}
      severity="warning"
      chips={chips}
      confirmLabel="Move to Trash"
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}
