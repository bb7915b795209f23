import { useState } from "react";
import Avatar from "@mui/material/Avatar";
import Badge from "@mui/material/Badge";
import Box from "@mui/material/Box";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Typography from "@mui/material/Typography";
import AccountCircleIcon from "@mui/icons-material/AccountCircle";
import FolderCopyIcon from "@mui/icons-material/FolderCopy";
import GitHubIcon from "@mui/icons-material/GitHub";
import InsightsIcon from "@mui/icons-material/Insights";
import KeyIcon from "@mui/icons-material/Key";
import RefreshIcon from "@mui/icons-material/Refresh";
import SettingsIcon from "@mui/icons-material/Settings";
import ViewListIcon from "@mui/icons-material/ViewList";
import { avatarUrl } from "../shared/github";
import { LazyTooltip, Unavailable } from "../shared/LazyTooltip";
import { REFRESH_RUNNING_REASON } from "../shared/unavailable";

export type ViewName = "projects" | "statistics" | "settings";

export interface AccountMenuProps {
  login: string;
  hasToken: boolean;
  rootErrorCount: number;
  currentView: ViewName;
  refreshDisabled: boolean;
  /// Why navigation is locked (an update installing); null while it is not.
  navigationLock: string | null;
  onRefresh(): void;
  onOpenProfile(): void;
  onOpenProjects(): void;
  onOpenStatistics(): void;
  onOpenSettings(): void;
  onOpenToken(): void;
  onOpenWorkspaces(): void;
}

export function AccountMenu(props: AccountMenuProps) {
  const { login, hasToken, rootErrorCount, currentView, refreshDisabled, navigationLock } = props;
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const close = () => setAnchor(null);
  // The menu closes before the entry acts, so a dialog opened by the entry takes the focus.
  const choose = (action: () => void) => () => {
    close();
    action();
  };

  const avatar = login ? (
    <Avatar src={avatarUrl(login, 64)} alt={login} sx={{ width: 30, height: 30 }} />
  ) : (
    <Avatar alt="Local mode" sx={{ width: 30, height: 30, bgcolor: "primary.main" }}>
      <AccountCircleIcon titleAccess="Local mode" />
    </Avatar>
  );

  return (
    <>
      <LazyTooltip title={login ? `${login} menu` : "Account and settings"} describeChild>
        <IconButton
          aria-label="Open account menu"
          aria-controls={anchor ? "account-menu" : undefined}
          aria-haspopup="menu"
          aria-expanded={anchor !== null}
          onClick={(event) => setAnchor(event.currentTarget)}
          size="small"
        >
          <Badge color="error" variant="dot" invisible={rootErrorCount <= 0} overlap="circular">
            {avatar}
          </Badge>
        </IconButton>
      </LazyTooltip>
      <Menu
        id="account-menu"
        anchorEl={anchor}
        open={anchor !== null}
        onClose={close}
        anchorOrigin={{ vertical: "bottom", horizontal: "right" }}
        transformOrigin={{ vertical: "top", horizontal: "right" }}
        // Unavailable entries stay within the arrows' reach, to say why.
        slotProps={{ paper: { sx: { minWidth: 250 } }, list: { disabledItemsFocusable: true } }}
      >
        <Box sx={{ px: 2, py: 1 }}>
          <Typography variant="subtitle1" component="p">
            {login || "Local mode"}
          </Typography>
          <Typography variant="body2" color="text.secondary">
            {hasToken ? "GitHub connected" : "GitHub access not configured"}
          </Typography>
        </Box>
        <Divider />
        {currentView !== "projects" && (
          <Unavailable reason={navigationLock}>
            <MenuItem onClick={choose(props.onOpenProjects)}>
              <ListItemIcon>
                <ViewListIcon fontSize="small" />
              </ListItemIcon>
              <ListItemText>Projects</ListItemText>
            </MenuItem>
          </Unavailable>
        )}
        {/* The menu reads `selected` on its entries as given, and passes the focus on to the entry. */}
        <Unavailable reason={navigationLock} selected={currentView === "statistics"}>
          <MenuItem onClick={choose(props.onOpenStatistics)}>
            <ListItemIcon>
              <InsightsIcon fontSize="small" />
            </ListItemIcon>
            <ListItemText>Statistics</ListItemText>
          </MenuItem>
        </Unavailable>
        <Unavailable reason={refreshDisabled ? REFRESH_RUNNING_REASON : null}>
          <MenuItem onClick={choose(props.onRefresh)}>
            <ListItemIcon>
              <RefreshIcon fontSize="small" />
            </ListItemIcon>
            <ListItemText>Refresh projects</ListItemText>
          </MenuItem>
        </Unavailable>
        {login && (
          <MenuItem onClick={choose(props.onOpenProfile)}>
            <ListItemIcon>
              <GitHubIcon fontSize="small" />
            </ListItemIcon>
            <ListItemText>Open GitHub profile</ListItemText>
          </MenuItem>
        )}
        <Divider />
        <Unavailable reason={navigationLock} selected={currentView === "settings"}>
          <MenuItem onClick={choose(props.onOpenSettings)}>
            <ListItemIcon>
              <SettingsIcon fontSize="small" />
            </ListItemIcon>
            <ListItemText>Settings</ListItemText>
          </MenuItem>
        </Unavailable>
        <Unavailable reason={navigationLock}>
          <MenuItem onClick={choose(props.onOpenWorkspaces)}>
            <ListItemIcon>
              <FolderCopyIcon fontSize="small" color={rootErrorCount > 0 ? "error" : undefined} />
            </ListItemIcon>
            <ListItemText>Workspace folders</ListItemText>
            {rootErrorCount > 0 && (
              <Typography variant="body2" color="error" sx={{ ml: 2 }}>
                {rootErrorCount} unavailable
              </Typography>
            )}
          </MenuItem>
        </Unavailable>
        <Unavailable reason={navigationLock}>
          <MenuItem onClick={choose(props.onOpenToken)}>
            <ListItemIcon>
              <KeyIcon fontSize="small" />
            </ListItemIcon>
            <ListItemText>GitHub access token</ListItemText>
          </MenuItem>
        </Unavailable>
      </Menu>
    </>
  );
}
