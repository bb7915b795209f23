import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { LazyTooltip } from "../shared/LazyTooltip";

/// A workspace root's path on one line (the full path as tooltip) with its last scan error under it.
export function RootPath({ path, error }: { path: string; error: string | undefined }) {
  return (
    <Box sx={{ flex: 1, minWidth: 0 }}>
      <LazyTooltip title={path} describeChild whenCut>
        <Typography variant="body2" color="text.secondary" noWrap>
          {path}
        </Typography>
      </LazyTooltip>
      {error && (
        <Typography variant="caption" color="error">
          {error}
        </Typography>
      )}
    </Box>
  );
}
