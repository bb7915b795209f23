import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import CallSplitIcon from "@mui/icons-material/CallSplit";
import type { ProjectRow } from "./rows";
import { healthView } from "./cells";

const chipSx = { height: 18, "& .MuiChip-label": { fontSize: 10.5 } } as const;

/// Git health of a local Git project: branch marker and chips.
export function HealthCell({ project }: { project: ProjectRow }) {
  const view = healthView(project);
  if (view.kind === "none") return null;
  if (view.kind === "unavailable")
    return (
      <Typography variant="caption" color="text.secondary">
        unavailable
      </Typography>
    );
  if (view.kind === "error")
    return (
      <Tooltip title={view.message}>
        <Chip size="small" variant="outlined" color="error" label="Git error" />
      </Tooltip>
    );
  return (
    <Box sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 0.5, minWidth: 120 }}>
      <Tooltip title={view.branchTooltip}>
        <Box sx={{ display: "inline-flex", alignItems: "center", gap: 0.25, maxWidth: 100, minWidth: 0 }}>
          <CallSplitIcon sx={{ fontSize: 14 }} color={view.detached ? "error" : "inherit"} htmlColor={view.detached ? undefined : "#8b949e"} />
          <Typography variant="caption" noWrap sx={{ minWidth: 0 }}>
            {view.branch}
          </Typography>
        </Box>
      </Tooltip>
      {view.chips.map((chip) => {
        const element = <Chip key={chip.label} size="small" variant="outlined" color={chip.color} label={chip.label} sx={chipSx} />;
        return chip.tooltip ? (
          <Tooltip key={chip.label} title={chip.tooltip}>
            {element}
          </Tooltip>
        ) : (
          element
        );
      })}
    </Box>
  );
}
