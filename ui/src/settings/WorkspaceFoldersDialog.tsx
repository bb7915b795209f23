// Edits the workspace roots on a working copy; the root saves it and rescans.
import { useEffect, useRef, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import FormControlLabel from "@mui/material/FormControlLabel";
import Radio from "@mui/material/Radio";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import AddIcon from "@mui/icons-material/Add";
import DeleteOutlinedIcon from "@mui/icons-material/DeleteOutlined";
import { errorText } from "../shell/commandClient";
import { RootPath } from "./RootPath";
import { IconAction } from "../shared/IconAction";
import { Unavailable } from "../shared/LazyTooltip";
import { SAVING_REASON } from "../shared/unavailable";
import type { WorkspaceRootError, WorkspaceSettings } from "../shell/records";
import {
  addWorkspaceRoot,
  canRemoveWorkspaceRoot,
  cloneWorkspaceSettings,
  removeWorkspaceRoot,
  renameWorkspaceRoot,
  setDefaultWorkspaceRoot,
} from "./workspaceFolders";
import { shownMessage } from "../shared/shownName";
import { MarkedField } from "../shared/MarkedField";

export interface WorkspaceFoldersDialogProps {
  open: boolean;
  settings: WorkspaceSettings | null;
  rootErrors: WorkspaceRootError[];
  onClose(): void;
  /// Resolves once saved and rescanned; rejects with the backend's message.
  onSave(settings: WorkspaceSettings): Promise<void>;
  /// The shell's folder picker: the chosen folder, or null when cancelled.
  onPickFolder(): Promise<string | null>;
}

export function WorkspaceFoldersDialog(props: WorkspaceFoldersDialogProps) {
  const { open, settings } = props;
  const [draft, setDraft] = useState<WorkspaceSettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  // The picker is awaited; its answer applies to the working copy as it is then.
  const latestDraft = useRef(draft);
  latestDraft.current = draft;

  // Every opening, and every new value while open, starts again from the loaded settings.
  useEffect(() => {
    if (!open) return;
    setDraft(settings ? cloneWorkspaceSettings(settings) : null);
    setError("");
  }, [open, settings]);

  const addWorkspace = async () => {
    try {
      const path = await props.onPickFolder();
      const current = latestDraft.current;
      if (path === null || !current) return;
      const result = addWorkspaceRoot(current, path);
      if ("error" in result) {
        setError(result.error);
        return;
      }
      setDraft(result.settings);
      setError("");
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const save = async () => {
    if (!draft || saving) return;
    setSaving(true);
    setError("");
    try {
      await props.onSave(draft);
      props.onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const errorFor = (rootId: string) => {
    const message = props.rootErrors.find((rootError) => rootError.rootId === rootId)?.message;
    return message === undefined ? undefined : shownMessage(message);
  };
  const removable = draft ? canRemoveWorkspaceRoot(draft) : false;
  const busyReason = saving ? SAVING_REASON : null;
  const editReason = busyReason ?? (draft ? null : "Wait for the workspace settings to load");

  return (
    <Dialog
      open={open}
      onClose={() => {
        if (!saving) props.onClose();
      }}
      maxWidth="md"
      fullWidth
    >
      <DialogTitle>Workspace folders</DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <Typography variant="body2" color="text.secondary">
            Quillbox monitors each folder for direct child projects. The checkout destination receives repositories cloned
            from GitHub.
          </Typography>
          {draft?.warning && <Alert severity="warning">{shownMessage(draft.warning)}</Alert>}
          {error && <Alert severity="error">{error}</Alert>}
          {draft?.roots.map((root, index) => {
            return (
              <Stack key={root.id} direction="row" spacing={2} sx={{ alignItems: "center" }} data-root-id={root.id}>
                <FormControlLabel
                  label="Checkout"
                  control={
                    <Radio
                      checked={draft.defaultRootId === root.id}
                      onChange={() => setDraft((current) => current && setDefaultWorkspaceRoot(current, root.id))}
                    />
                  }
                />
                <MarkedField
                  autoFocus={index === 0}
                  size="small"
                  label="Label"
                  // A fixed width: the note of a label's marks wraps rather than moving its path.
                  sx={{ width: 240, flexShrink: 0 }}
                  value={root.label}
                  onValueChange={(label) => setDraft((current) => current && renameWorkspaceRoot(current, root.id, label))}
                />
                <RootPath path={root.path} error={errorFor(root.id)} />
                <IconAction
                  title="Stop monitoring"
                  size="medium"
                  reason={!removable ? "At least one workspace is required" : busyReason}
                  icon={<DeleteOutlinedIcon />}
                  onClick={() => setDraft((current) => current && removeWorkspaceRoot(current, root.id))}
                />
              </Stack>
            );
          })}
          <Box>
            <Unavailable reason={editReason}>
              <Button startIcon={<AddIcon />} onClick={addWorkspace}>
                Add workspace
              </Button>
            </Unavailable>
          </Box>
        </Stack>
      </DialogContent>
      <DialogActions>
        <Unavailable reason={busyReason}>
          <Button onClick={props.onClose}>Cancel</Button>
        </Unavailable>
        <Unavailable reason={editReason}>
          <Button variant="contained" onClick={save}>
            Save
          </Button>
        </Unavailable>
      </DialogActions>
    </Dialog>
  );
}
