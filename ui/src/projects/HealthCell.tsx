import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import Typography from "@mui/material/Typography";
import CallSplitIcon from "@mui/icons-material/CallSplit";
import type { ProjectRow } from "./rows";
import { healthView } from "./cells";
import { Lite } from "../shared/lite";
import { LazyTooltip } from "../shared/LazyTooltip";

const chipSx = { height: 18, "& .MuiChip-label": { fontSize: 10.5 } } as const;
const cellSx = { display: "flex", flexWrap: "wrap", alignItems: "center", gap: 0.5, minWidth: 120 } as const;
const branchSx = { display: "inline-flex", alignItems: "center", gap: 0.25, maxWidth: 100, minWidth: 0 } as const;
const branchIconSx = { fontSize: 14 } as const;
const branchNameSx = { minWidth: 0 } as const;

/// Git health of a local Git project: branch marker and chips.
export function HealthCell({ project }: { project: ProjectRow }) {
  const view = healthView(project);
  if (view.kind === "none") return null;
  if (view.kind === "unavailable")
    return (
      <Lite>
        <Typography variant="caption" color="text.secondary">
          unavailable
        </Typography>
      </Lite>
    );
  if (view.kind === "error")
    return (
      <LazyTooltip title={view.message}>
        <Lite>
          <Chip size="small" variant="outlined" color="error" label="Git error" />
        </Lite>
      </LazyTooltip>
    );
  return (
    <Lite>
      <Box sx={cellSx}>
        <LazyTooltip title={view.branchTooltip}>
          <Lite>
            <Box sx={branchSx}>
              <Lite>
                <CallSplitIcon sx={branchIconSx} color={view.detached ? "error" : "inherit"} htmlColor={view.detached ? undefined : "#8b949e"} />
              </Lite>
              <Lite>
                <Typography variant="caption" noWrap sx={branchNameSx}>
                  {view.branch}
                </Typography>
              </Lite>
            </Box>
          </Lite>
        </LazyTooltip>
        {view.chips.map((chip) => {
          const element = (
            <Lite key={chip.label}>
              <Chip size="small" variant="outlined" color={chip.color} label={chip.label} sx={chipSx} />
            </Lite>
          );
          return chip.tooltip ? (
            <LazyTooltip key={chip.label} title={chip.tooltip}>
              {element}
            </LazyTooltip>
          ) : (
            element
          );
        })}
      </Box>
    </Lite>
  );
}
