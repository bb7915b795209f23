import type { ReactNode } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import Tooltip from "@mui/material/Tooltip";
import LabelOutlinedIcon from "@mui/icons-material/LabelOutlined";
import CallSplitIcon from "@mui/icons-material/CallSplit";
import LockIcon from "@mui/icons-material/Lock";
import PublicIcon from "@mui/icons-material/Public";
import type { BulkBarModel } from "./bulkActions";
import type { TrashTarget } from "../root/batchActions";
import type { ProjectRow } from "./rows";

const WithTooltip = ({ title, children }: { title: string; children: ReactNode }) => (
  <Tooltip title={title} describeChild>
    <span style={{ display: "inline-flex" }}>{children}</span>
  </Tooltip>
);

/// Actions on every selected row, hidden ones included. Public visibility is offered only per
/// repository, where it asks first.
export function BulkBar({
  model,
  onEditMetadata,
  onInitializeGit,
  onPublish,
  onTrash,
  onArchive,
  onMakePrivate,
  onDelete,
}: {
  model: BulkBarModel;
  onEditMetadata: () => void;
  onInitializeGit: (rows: ProjectRow[]) => void;
  onPublish: (rows: ProjectRow[], isPrivate: boolean) => void;
  onTrash: (targets: TrashTarget[]) => void;
  onArchive: (names: string[]) => void;
  onMakePrivate: (names: string[]) => void;
  onDelete: (names: string[]) => void;
}) {
  const { trash, github } = model;
  return (
    <Box role="toolbar" aria-label="Bulk actions" sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
      <Chip color="primary" label={`${model.count} selected`} />
      <Button size="small" startIcon={<LabelOutlinedIcon />} disabled={!model.editMetadataEnabled} onClick={onEditMetadata}>
        Edit metadata…
      </Button>
      {model.initRows.length > 0 && (
        <Button size="small" startIcon={<CallSplitIcon />} disabled={!model.initEnabled} onClick={() => onInitializeGit(model.initRows)}>
          Initialize Git ({model.initRows.length})
        </Button>
      )}
      {model.publishRows.length > 0 && (
        <>
          <Button size="small" variant="outlined" startIcon={<LockIcon />} disabled={!model.publishEnabled} onClick={() => onPublish(model.publishRows, true)}>
            Publish private ({model.publishRows.length})…
          </Button>
          <Button size="small" variant="outlined" startIcon={<PublicIcon />} disabled={!model.publishEnabled} onClick={() => onPublish(model.publishRows, false)}>
            Publish public ({model.publishRows.length})…
          </Button>
        </>
      )}
      {trash && (
        <WithTooltip title={trash.tooltip}>
          <Button size="small" variant="outlined" color="error" disabled={!trash.enabled} onClick={() => onTrash(trash.targets)}>
            Move to Trash…
          </Button>
        </WithTooltip>
      )}
      {github && (
        <>
          <Button size="small" disabled={!github.archiveEnabled} onClick={() => onArchive(github.names)}>
            Archive
          </Button>
          <Button size="small" disabled={!github.archiveEnabled} onClick={() => onMakePrivate(github.names)}>
            Make private
          </Button>
          <WithTooltip title={github.deleteTooltip}>
            <Button size="small" variant="outlined" color="error" disabled={!github.deleteEnabled} onClick={() => onDelete(github.names)}>
              Delete from GitHub…
            </Button>
          </WithTooltip>
        </>
      )}
    </Box>
  );
}
