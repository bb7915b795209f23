import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { LazyTooltip } from "../shared/LazyTooltip";
import { shownName } from "../shared/shownName";

/// A path from the disk on one line, whole in a tooltip when cut. Its folders are named from
/// outside: it shows as a name does, so no folder can reorder or hide the rest of it.
export function ShownPath({ path, color }: { path: string; color?: string }) {
  const shown = shownName(path);
  return (
    <LazyTooltip title={shown} describeChild whenCut>
      <Typography variant="body2" color={color} noWrap>
        {shown}
      </Typography>
    </LazyTooltip>
  );
}

/// A workspace root's path with its last scan error under it.
export function RootPath({ path, error }: { path: string; error: string | undefined }) {
  return (
    <Box sx={{ flex: 1, minWidth: 0 }}>
      <ShownPath path={path} color="text.secondary" />
      {error && (
        <Typography variant="caption" color="error">
          {error}
        </Typography>
      )}
    </Box>
  );
}
