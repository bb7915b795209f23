import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Link from "@mui/material/Link";
import Typography from "@mui/material/Typography";
import { errorText } from "../shell/commandClient";
import { FINE_GRAINED_TOKEN_PAGE } from "../shared/github";
import { Unavailable } from "../shared/LazyTooltip";
import { SAVING_REASON } from "../shared/unavailable";
import { DraftField } from "../shared/DraftField";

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
  // Which change to the credential store runs.
  const [running, setRunning] = useState<"save" | "clear" | null>(null);
  const busy = running !== null;
  const [error, setError] = useState<string | null>(null);

  // The typed token lives only while the dialog is open.
  useEffect(() => {
    if (!open) setText("");
  }, [open]);

  const trimmed = text.trim();

  const run = async (kind: "save" | "clear", action: () => Promise<void>) => {
    setRunning(kind);
    setError(null);
    try {
      await action();
      setText("");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRunning(null);
    }
  };

  const busyReason = running === "save" ? SAVING_REASON : running === "clear" ? "Wait for the token to be removed" : null;
  // Enter in the field saves only when the button would.
  const saveReason = busyReason ?? (trimmed === "" ? "Enter a token first" : null);
  const save = () => {
    if (saveReason === null) void run("save", () => onSave(trimmed));
  };

  const openTokenPage = () => {
    onOpenExternal(FINE_GRAINED_TOKEN_PAGE).catch((failure) => setError(errorText(failure)));
  };

  // The field comes last in a content that scrolls where the window is short (a zoomed page, an
  // engine whose scroll bar takes room): focused on opening, or with an error shown above it, it
  // is brought into the content's view, where some engines leave it under the buttons.
  const field = useRef<HTMLElement>(null);
  const showField = () => {
    const box = field.current;
    if (box?.contains(document.activeElement)) box.scrollIntoView?.({ block: "nearest" });
  };
  useEffect(showField, [error]);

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
      slotProps={{ transition: { onEntered: showField } }}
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
        <Box ref={field}>
          <DraftField
            label="Token"
            type="password"
            value={text}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={onKeyDown}
            placeholder="github_pat_… or ghp_…"
            autoFocus
            fullWidth
            autoComplete="off"
            margin="dense"
          />
        </Box>
      </DialogContent>
      <DialogActions>
        {hasToken && (
          <Unavailable reason={busyReason}>
            <Button color="error" onClick={() => void run("clear", onClear)}>
              Remove token
            </Button>
          </Unavailable>
        )}
        <Box sx={{ flex: 1 }} />
        <Unavailable reason={busyReason}>
          <Button onClick={onClose}>{hasToken ? "Cancel" : "Continue locally"}</Button>
        </Unavailable>
        <Unavailable reason={saveReason}>
          <Button variant="contained" onClick={save} startIcon={busy ? <CircularProgress size={16} color="inherit" /> : undefined}>
            Save
          </Button>
        </Unavailable>
      </DialogActions>
    </Dialog>
  );
}
