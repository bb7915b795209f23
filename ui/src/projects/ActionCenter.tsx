import { useMemo, type ReactElement } from "react";
import Box from "@mui/material/Box";
import Paper from "@mui/material/Paper";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import BuildIcon from "@mui/icons-material/Build";
import EditIcon from "@mui/icons-material/Edit";
import CloudUploadIcon from "@mui/icons-material/CloudUpload";
import SyncProblemIcon from "@mui/icons-material/SyncProblem";
import LinkOffIcon from "@mui/icons-material/LinkOff";
import ErrorIcon from "@mui/icons-material/Error";
import CategoryIcon from "@mui/icons-material/Category";
import { LazyTooltip } from "../shared/LazyTooltip";
import type { ProjectMetadata } from "../shell/records";
import type { ProjectRow } from "./rows";
import { countQueues, type QueueCounts, type WorkQueue } from "./tableModel";

type Queue = Exclude<WorkQueue, "all">;

const QUEUES: { queue: Queue; count: keyof QueueCounts; label: string; tooltip: string; icon: ReactElement }[] = [
  { queue: "setup", count: "setup", label: "Needs setup", tooltip: "No Git, no origin, or an unborn repository", icon: <BuildIcon fontSize="small" /> },
  { queue: "dirty", count: "dirty", label: "Dirty", tooltip: "Working tree contains modified or untracked files", icon: <EditIcon fontSize="small" /> },
  { queue: "ahead", count: "ahead", label: "Unpushed", tooltip: "Local branch is ahead of its configured upstream", icon: <CloudUploadIcon fontSize="small" /> },
  { queue: "behind", count: "behind", label: "Behind", tooltip: "Local branch is behind its locally cached upstream reference", icon: <SyncProblemIcon fontSize="small" /> },
  { queue: "no-upstream", count: "noUpstream", label: "No upstream", tooltip: "An origin exists, but the current branch has no configured upstream", icon: <LinkOffIcon fontSize="small" /> },
  { queue: "git-problem", count: "gitProblem", label: "Git problems", tooltip: "Detached HEAD or Git status inspection failure", icon: <ErrorIcon fontSize="small" /> },
  { queue: "uncategorized", count: "uncategorized", label: "Uncategorized", tooltip: "Projects without a primary portfolio category", icon: <CategoryIcon fontSize="small" /> },
];

/// The work queues over all rows; choosing one filters the table, choosing it again clears it.
export function ActionCenter({
  projects,
  metadataByProjectId,
  value,
  onChange,
}: {
  projects: ProjectRow[];
  metadataByProjectId: ReadonlyMap<string, ProjectMetadata>;
  value: WorkQueue;
  onChange: (queue: WorkQueue) => void;
}) {
  const counts = useMemo(() => countQueues(projects, metadataByProjectId), [projects, metadataByProjectId]);
  return (
    <Paper component="section" aria-label="Action Center" sx={{ px: 1.5, py: 1, display: "flex", alignItems: "center", gap: 1.5, flexWrap: "wrap" }}>
      <Typography variant="subtitle1" component="h2" sx={{ fontSize: 13 }}>
        Action Center
      </Typography>
      <ToggleButtonGroup size="small" exclusive value={value} onChange={(_, next: WorkQueue | null) => onChange(next ?? "all")} sx={{ flexWrap: "wrap" }}>
        {QUEUES.map(({ queue, count, label, tooltip, icon }) => {
          const n = counts[count];
          return (
            <LazyTooltip key={queue} title={tooltip}>
              <Box component="span" sx={{ display: "inline-flex" }}>
                <ToggleButton value={queue} disabled={n === 0 && value !== queue} sx={{ gap: 0.75 }}>
                  {icon}
                  {label}
                  <Box component="span" sx={{ fontWeight: 700 }}>
                    {n}
                  </Box>
                </ToggleButton>
              </Box>
            </LazyTooltip>
          );
        })}
      </ToggleButtonGroup>
      {value !== "all" && (
        <Typography variant="caption" color="text.secondary">
          Click the selected queue again to clear it.
        </Typography>
      )}
    </Paper>
  );
}
