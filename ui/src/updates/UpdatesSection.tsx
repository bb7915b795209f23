// The settings view's last card: where updates are checked, reviewed, installed and restarted into.
import { useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import LinearProgress from "@mui/material/LinearProgress";
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import DownloadIcon from "@mui/icons-material/Download";
import RefreshIcon from "@mui/icons-material/Refresh";
import RestartAltIcon from "@mui/icons-material/RestartAlt";
import SystemUpdateIcon from "@mui/icons-material/SystemUpdate";
import { LazyTooltip, Unavailable } from "../shared/LazyTooltip";
import {
  canInstallUpdate,
  canRestartUpdate,
  downloadProgressText,
  type UpdaterPhase,
  type UpdaterState,
  updateReasons,
} from "./updater";
import { scrollRegion } from "../shared/scrollRegion";

type ChipColor = "default" | "info" | "success" | "warning" | "error";

const phaseChips: Record<UpdaterPhase, { label: string; color: ChipColor }> = {
  idle: { label: "Not checked", color: "default" },
  checking: { label: "Checking", color: "info" },
  "up-to-date": { label: "Up to date", color: "success" },
  "not-published": { label: "No published release", color: "info" },
  "permission-required": { label: "Update access required", color: "warning" },
  available: { label: "Update available", color: "info" },
  downloading: { label: "Downloading", color: "info" },
  installing: { label: "Installing", color: "info" },
  "ready-to-restart": { label: "Ready to restart", color: "success" },
  restarting: { label: "Restarting", color: "info" },
  error: { label: "Update error", color: "error" },
};

function latestVersionText(state: UpdaterState): string {
  if (state.phase === "not-published") return "No release yet";
  if (state.phase === "permission-required") return "Access required";
  return state.latestVersion ?? "Not checked";
}

export interface UpdatesSectionProps {
  updaterState: UpdaterState;
  appMutationBusy: boolean;
  /// The settings view holds unsaved developer-tool changes.
  hasUnsavedToolChanges: boolean;
  onCheckForUpdates(): void;
  onDownloadAndRestartUpdate(): void;
  onRestartUpdate(): void;
  onOpenToken(): void;
}

export function UpdatesSection(props: UpdatesSectionProps) {
  const { updaterState: state, appMutationBusy } = props;
  const [confirming, setConfirming] = useState(false);
  const chip = phaseChips[state.phase];
  const installAllowed = canInstallUpdate(state, appMutationBusy || props.hasUnsavedToolChanges);
  const reasons = updateReasons(state, appMutationBusy, props.hasUnsavedToolChanges);

  return (
    <Paper variant="outlined" component="section" aria-label="Quillbox updates" sx={{ p: 2.5 }}>
      <Stack direction="row" spacing={2} sx={{ alignItems: "flex-start" }}>
        <SystemUpdateIcon color="primary" />
        <Box sx={{ flex: 1 }}>
          <Typography variant="overline" color="text.secondary">
            Application
          </Typography>
          <Typography variant="h6">Quillbox updates</Typography>
          <Typography variant="body2" color="text.secondary">
            Quillbox checks once after startup. It never downloads, installs, or restarts without an explicit action.
          </Typography>
        </Box>
        <Chip variant="outlined" label={chip.label} color={chip.color} />
      </Stack>

      <Divider sx={{ my: 2 }} />
      <Box sx={{ display: "grid", gridTemplateColumns: { xs: "1fr", sm: "1fr 1fr" }, gap: 2 }}>
        <Box>
          <Typography variant="caption" color="text.secondary">
            Current version
          </Typography>
          <Typography>{state.currentVersion ?? "…"}</Typography>
        </Box>
        <Box>
          <Typography variant="caption" color="text.secondary">
            Latest version
          </Typography>
          <Typography>{latestVersionText(state)}</Typography>
        </Box>
      </Box>

      <Stack spacing={1.5} sx={{ mt: 2 }}>
        {state.checkedAt !== null && (
          <Typography variant="body2" color="text.secondary">
            Last checked {new Date(state.checkedAt).toLocaleString()}
          </Typography>
        )}
        {state.error && <Alert severity="error">{state.error}</Alert>}
        {state.phase === "not-published" && (
          <Alert variant="outlined" severity="info">
            No signed updater release has been published yet. Quillbox will check this channel again automatically after
            a release becomes available.
          </Alert>
        )}
        {state.phase === "permission-required" && (
          <Alert
            variant="outlined"
            severity="warning"
            action={
              <Button size="small" color="inherit" onClick={props.onOpenToken} sx={{ whiteSpace: "nowrap", flexShrink: 0 }}>
                Manage token
              </Button>
            }
          >
            The saved GitHub token cannot read Quillbox's private update channel. Update its repository access to include{" "}
            <strong>kelvarin/quillbox</strong> with <strong>Contents: read</strong>, then check again.
          </Alert>
        )}
        {appMutationBusy && (state.updateAvailable || state.installed) && (
          <Alert severity="warning">Finish the active project or settings operation before installing or restarting.</Alert>
        )}
        {state.phase === "downloading" && (
          <Box>
            <LinearProgress
              aria-label="Download progress"
              variant={state.progress?.percentage != null ? "determinate" : "indeterminate"}
              value={state.progress?.percentage ?? undefined}
            />
            <Typography variant="body2" color="text.secondary" sx={{ mt: 0.5 }}>
              {downloadProgressText(state.progress)}
            </Typography>
          </Box>
        )}
        {state.phase === "installing" && (
          <Box>
            <LinearProgress aria-label="Installing" />
            <Typography variant="body2" color="text.secondary" sx={{ mt: 0.5 }}>
              Download complete. Installing the signed update…
            </Typography>
          </Box>
        )}
        {state.releaseNotes && (
          <Box sx={{ border: 1, borderColor: "divider", borderRadius: 1, p: 1.5 }}>
            <Stack direction="row" spacing={1} sx={{ alignItems: "baseline" }}>
              <Typography variant="subtitle2">What's new in {state.latestVersion}</Typography>
              {state.releaseDate && (
                <Typography variant="caption" color="text.secondary">
                  {state.releaseDate}
                </Typography>
              )}
            </Stack>
            <Typography
              {...scrollRegion("Release notes")}
              variant="body2"
              color="text.secondary"
              sx={{ whiteSpace: "pre-wrap", maxHeight: 220, overflowY: "auto", mt: 0.5 }}
            >
              {state.releaseNotes}
            </Typography>
          </Box>
        )}
        {state.installed && state.phase !== "restarting" && (
          <Alert severity={appMutationBusy ? "warning" : "success"}>
            The update is installed.{" "}
            {appMutationBusy ? "Restart is paused until the active operation finishes." : "Restart Quillbox to use the new version."}
          </Alert>
        )}
      </Stack>

      <Stack direction="row" spacing={1.5} sx={{ mt: 2, flexWrap: "wrap" }}>
        <Unavailable reason={reasons.check}>
          <Button variant="outlined" startIcon={state.phase === "checking" ? <CircularProgress size={16} /> : <RefreshIcon />} onClick={props.onCheckForUpdates}>
            Check for updates
          </Button>
        </Unavailable>
        {state.updateAvailable && !state.installed && (
          <LazyTooltip title={reasons.install ?? "Review and confirm the download, installation, and restart"} describeChild disabled={!installAllowed}>
            <Button variant="contained" startIcon={<DownloadIcon />} onClick={() => setConfirming(true)}>
              Download & restart…
            </Button>
          </LazyTooltip>
        )}
        {state.installed && (
          <LazyTooltip title={reasons.restart ?? "Restart Quillbox now"} describeChild disabled={!canRestartUpdate(state, appMutationBusy)}>
            <Button
              variant="contained"
              startIcon={state.phase === "restarting" ? <CircularProgress size={16} /> : <RestartAltIcon />}
              onClick={props.onRestartUpdate}
            >
              Restart now
            </Button>
          </LazyTooltip>
        )}
      </Stack>

      <UpdateConfirmDialog
        open={confirming}
        latestVersion={state.latestVersion}
        appMutationBusy={appMutationBusy}
        confirmReason={installAllowed ? null : (reasons.install ?? "No update is available to install")}
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          props.onDownloadAndRestartUpdate();
        }}
      />
    </Paper>
  );
}

export interface UpdateConfirmDialogProps {
  open: boolean;
  latestVersion: string | null;
  appMutationBusy: boolean;
  /// Why it cannot be confirmed, as the section's "Download & restart…" button says; null when it can.
  confirmReason: string | null;
  onCancel(): void;
  onConfirm(): void;
}

export function UpdateConfirmDialog(props: UpdateConfirmDialogProps) {
  return (
    <Dialog open={props.open} onClose={props.onCancel} maxWidth="sm" fullWidth>
      <DialogTitle>Download and restart Quillbox?</DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <Typography>
            Quillbox will download and install version <strong>{props.latestVersion}</strong>, then restart. Nothing is
            installed until you confirm.
          </Typography>
          <Alert variant="outlined" severity="info">
            Save any work in external editors first. Project files are not modified by the updater.
          </Alert>
          {props.appMutationBusy && (
            <Alert severity="warning">An app operation is active. Finish it before downloading or restarting.</Alert>
          )}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onCancel}>Cancel</Button>
        <Unavailable reason={props.confirmReason}>
          <Button variant="contained" startIcon={<DownloadIcon />} onClick={props.onConfirm}>
            Download, install & restart
          </Button>
        </Unavailable>
      </DialogActions>
    </Dialog>
  );
}
