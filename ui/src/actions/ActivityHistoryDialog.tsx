import { memo, useMemo, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import Typography from "@mui/material/Typography";
import DeleteOutlineOutlinedIcon from "@mui/icons-material/DeleteOutlineOutlined";
import type { ActivityEntry as Entry, ProjectCatalog } from "../shell/records";
import { commandClient, errorText } from "../shell/commandClient";
import { platformFamily, platformWording } from "../shared/platform";
import { activityLabel, activityNote, formatActivityTime, hasTrashEntry, isSuccessOutcome, sortActivity } from "./activityHistory";
import { shownName, shownMessage } from "../shared/shownName";
import { Unavailable } from "../shared/LazyTooltip";
import { scrollRegion } from "../shared/scrollRegion";
import { useItemIds, VirtualStack } from "../shared/VirtualStack";

export interface ActivityHistoryDialogProps {
  open: boolean;
  /// null until the catalog has loaded.
  catalog: ProjectCatalog | null;
  onClose: () => void;
  /// The backend's reported platform, when known; it picks the Trash sentence.
  platform?: string | null;
  /// Opens the desktop's Trash; the command client's by default.
  openSystemTrash?: () => Promise<unknown>;
}

export function ActivityHistoryDialog({ open, catalog, onClose, platform, openSystemTrash }: ActivityHistoryDialogProps) {
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const entries = useMemo(() => sortActivity(catalog?.activity ?? []), [catalog]);
  const ids = useItemIds(entries, entryId);
  const hasTrash = hasTrashEntry(entries);
  const { trashRestoreSentence } = platformWording(platformFamily(platform));

  const openTrash = async () => {
    setError(null);
    setOpening(true);
    try {
      await (openSystemTrash ?? (() => commandClient().openSystemTrash()))();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setOpening(false);
    }
  };

  return (
    <Dialog open={open} onClose={onClose} maxWidth="md" fullWidth>
      <DialogTitle>Project activity history</DialogTitle>
      <DialogContent>
        <Alert variant="outlined" severity="info" sx={{ mb: 2 }}>
          {activityNote(hasTrash, trashRestoreSentence)}
        </Alert>
        {error !== null && (
          <Alert severity="error" sx={{ mb: 2 }}>
            {error}
          </Alert>
        )}
        <Box {...scrollRegion("Project activity")} sx={{ maxHeight: 500, overflowY: "auto" }}>
          {catalog === null ? (
            <Typography role="status" color="text.secondary" sx={{ textAlign: "center", py: 3 }}>
              Loading project activity…
            </Typography>
          ) : entries.length === 0 ? (
            <Typography color="text.secondary" sx={{ textAlign: "center", py: 3 }}>
              No project activity has been recorded.
            </Typography>
          ) : (
            <VirtualStack recycle listName="Activity entries" ids={ids} estimate={72} renderItem={(index) => <ActivityEntry entry={entries[index]} first={index === 0} />} />
          )}
        </Box>
      </DialogContent>
      <DialogActions>
        {hasTrash && (
          <Unavailable reason={opening ? "The Trash is opening" : null}>
            <Button startIcon={<DeleteOutlineOutlinedIcon />} onClick={() => void openTrash()}>
              Open Trash
            </Button>
          </Unavailable>
        )}
        <Button onClick={onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

const entryId = (entry: Entry) => entry.id;

/// One entry of the log, drawn only near the viewport: a log of hundreds formats the dates of those
/// it shows.
const ActivityEntry = memo(function ActivityEntry({ entry, first }: { entry: Entry; first: boolean }) {
  return (
    <>
      {!first && <Divider />}
      <Box sx={{ py: 1 }} data-testid="activity-entry">
        <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
          <Typography variant="subtitle2">{activityLabel(entry.action)}</Typography>
          <Chip size="small" variant="outlined" label={shownMessage(entry.outcome)} color={isSuccessOutcome(entry.outcome) ? "success" : "default"} />
          <Typography variant="caption" color="text.secondary">
            {formatActivityTime(entry.timestamp)}
          </Typography>
        </Box>
        <Typography variant="body2">{shownName(entry.target)}</Typography>
        {entry.message && (
          <Typography variant="caption" color="text.secondary">
            {shownMessage(entry.message)}
          </Typography>
        )}
      </Box>
    </>
  );
});
