import Box from "@mui/material/Box";

/// The interface root. For now it shows the page's empty themed frame; the views add themselves here.
export function UiRoot() {
  return <Box component="main" sx={{ height: "100%", bgcolor: "background.default", color: "text.primary" }} />;
}
