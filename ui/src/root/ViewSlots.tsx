// The places where the root hosts views whose screens are not built yet.
import Box from "@mui/material/Box";

/// An empty frame for a view whose screen is not built yet.
export function EmptyViewSlot({ name }: { name: string }) {
  return <Box data-view={name} sx={{ flex: 1, minHeight: 0 }} />;
}
