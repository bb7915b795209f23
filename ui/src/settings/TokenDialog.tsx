import { useEffect, useState, type KeyboardEvent } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Link from "@mui/material/Link";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { errorText } from "../shell/commandClient";
import { FINE_GRAINED_TOKEN_PAGE } from "../shared/github";

export interface TokenDialogProps {
  open: boolean;
  hasToken: boolean;
  /// Saves the trimmed token; rejects with the message to show.
  onSave(token: string): Promise<void>;
  onClear(): Promise<void>;
  onClose(): void;
  /// Opens an address with the desktop; rejects with the message to show.
  onOpenExternal(url: string): Promise<void>;
}

export function TokenDialog({ open, hasToken, onSave, onClear, onClose, onOpenExternal }: TokenDialogProps) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The typed token lives only while the dialog is open.
  useEffect(() => {
    if (!open) setText("");
  }, [open]);

  const trimmed = text.trim();

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
      setText("");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const save = () => {
    if (trimmed === "" || busy) return;
    void run(() => onSave(trimmed));
  };

  const openTokenPage = () => {
    onOpenExternal(FINE_GRAINED_TOKEN_PAGE).catch((failure) => setError(errorText(failure)));
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      save();
    }
  };

  return (
    <Dialog
      open={open}
      onClose={() => {
        if (!busy) onClose();
      }}
      maxWidth="sm"
      fullWidth
      aria-labelledby="token-dialog-title"
    >
      <DialogTitle id="token-dialog-title">GitHub access token</DialogTitle>
      <DialogContent>
        <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
          Create a{" "}
          <Link component="button" type="button" variant="body2" onClick={openTokenPage} sx={{ verticalAlign: "baseline" }}>
            fine-grained token
          </Link>{" "}
          for all your repositories with <b>Administration: read &amp; write</b>, <b>Contents: read</b>, and{" "}
          <b>Metadata: read</b> permissions (Administration write is required for repository changes; Contents read
          is required for private README previews and Quillbox's private update channel). The token is stored only
          in the operating system credential store and used only by Quillbox’s native backend.
        </Typography>
        {!hasToken && (
          <Alert severity="info" sx={{ mb: 2 }}>
            A token is optional for local project health, categories, tags, and folder actions. Add one when you want
            GitHub repository data and mutations.
          </Alert>
        )}
        {error && (
          <Alert severity="error" sx={{ mb: 2 }}>
            {error}
          </Alert>
        )}
        <TextField
          label="Token"
          type="password"
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          placeholder="github_pat_… or ghp_…"
          disabled={busy}
          autoFocus
          fullWidth
          autoComplete="off"
          margin="dense"
        />
      </DialogContent>
      <DialogActions>
        {hasToken && (
          <Button color="error" disabled={busy} onClick={() => void run(onClear)}>
            Remove token
          </Button>
        )}
        <Box sx={{ flex: 1 }} />
        <Button disabled={busy} onClick={onClose}>
          {hasToken ? "Cancel" : "Continue locally"}
        </Button>
        <Button
          variant="contained"
          disabled={trimmed === "" || busy}
          onClick={save}
          startIcon={busy ? <CircularProgress size={16} color="inherit" /> : undefined}
        >
          Save
        </Button>
      </DialogActions>
    </Dialog>
  );
}
