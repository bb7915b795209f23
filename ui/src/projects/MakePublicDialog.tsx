import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogContentText from "@mui/material/DialogContentText";
import DialogTitle from "@mui/material/DialogTitle";
import { shownName } from "../shared/shownName";

/// Asks before a private repository becomes public: its whole history becomes readable by anyone,
/// and nothing scans it for secrets on the way.
export function MakePublicDialog({
  name,
  onCancel,
  onConfirm,
}: {
  name: string | null;
  onCancel: () => void;
  onConfirm: (name: string) => void;
}) {
  return (
    <Dialog open={name !== null} onClose={onCancel} maxWidth="xs" fullWidth>
      <DialogTitle sx={{ overflowWrap: "anywhere" }}>Make {name !== null && shownName(name)} public?</DialogTitle>
      <DialogContent>
        <DialogContentText sx={{ overflowWrap: "anywhere" }}>
          Anyone on GitHub will be able to see {name !== null && shownName(name)}, including every commit in its history. Quillbox does not scan the
          history for secrets before changing the visibility.
        </DialogContentText>
      </DialogContent>
      <DialogActions>
        <Button onClick={onCancel} autoFocus>
          Cancel
        </Button>
        <Button color="warning" variant="contained" onClick={() => name !== null && onConfirm(name)}>
          Make public
        </Button>
      </DialogActions>
    </Dialog>
  );
}
