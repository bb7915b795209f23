import type { ReactNode } from "react";
import AppBar from "@mui/material/AppBar";
import Box from "@mui/material/Box";
import Toolbar from "@mui/material/Toolbar";
import Typography from "@mui/material/Typography";
import GitHubIcon from "@mui/icons-material/GitHub";
import { BusyLine } from "./BusyLine";

export function ApplicationBar({ busyTexts, accountMenu }: { busyTexts: string[]; accountMenu: ReactNode }) {
  return (
    <AppBar
      position="static"
      elevation={0}
      color="inherit"
      sx={{ bgcolor: "background.paper", border: "none", borderBottom: 1, borderColor: "divider" }}
    >
      <Toolbar variant="dense" sx={{ minHeight: 52, gap: 1.5 }}>
        <GitHubIcon aria-hidden />
        <Typography variant="h6" component="h1">
          quillbox
        </Typography>
        <Box sx={{ flex: 1 }} />
        <BusyLine texts={busyTexts} />
        {accountMenu}
      </Toolbar>
    </AppBar>
  );
}
