import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import { busyLineText } from "./busyLine";
import { LazyTooltip } from "../shared/LazyTooltip";

/// The first running task, "+n" for the others, all of them in the tooltip and the label.
export function BusyLine({ texts }: { texts: string[] }) {
  const line = busyLineText(texts);
  if (!line) return null;
  return (
    <LazyTooltip title={line.label}>
      <Box
        role="status"
        aria-live="polite"
        aria-label={line.label}
        sx={{ display: "flex", alignItems: "center", gap: 1, maxWidth: 260, minWidth: 0 }}
      >
        <CircularProgress size={16} sx={{ flexShrink: 0 }} />
        <Typography variant="caption" color="text.secondary" noWrap>
          {line.shown}
          {line.more && ` ${line.more}`}
        </Typography>
      </Box>
    </LazyTooltip>
  );
}
