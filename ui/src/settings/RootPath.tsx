import Box from "@mui/material/Box";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";

/// A workspace root's path on one line (the full path as tooltip) with its last scan error under it.
export function RootPath({ path, error }: { path: string; error: string | undefined }) {
  return (
    <Box sx={{ flex: 1, minWidth: 0 }}>
      <Tooltip title={path}>
        <Typography variant="body2" color="text.secondary" noWrap>
          {path}
        </Typography>
      </Tooltip>
      {error && (
        <Typography variant="caption" color="error">
          {error}
        </Typography>
      )}
    </Box>
  );
}
