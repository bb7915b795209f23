import { useState, type ReactNode } from "react";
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
          <Entry reason={navigationLock} icon={<ViewListIcon fontSize="small" />} label="Projects" onClick={choose(props.onOpenProjects)} />
        )}
        <Entry
          reason={navigationLock}
          selected={currentView === "statistics"}
          icon={<InsightsIcon fontSize="small" />}
          label="Statistics"
          onClick={choose(props.onOpenStatistics)}
        />
        <Entry
          reason={refreshDisabled ? REFRESH_RUNNING_REASON : null}
          icon={<RefreshIcon fontSize="small" />}
          label="Refresh projects"
          onClick={choose(props.onRefresh)}
        />
        {login && <Entry icon={<GitHubIcon fontSize="small" />} label="Open GitHub profile" onClick={choose(props.onOpenProfile)} />}
        <Divider />
        <Entry
          reason={navigationLock}
          selected={currentView === "settings"}
          icon={<SettingsIcon fontSize="small" />}
          label="Settings"
          onClick={choose(props.onOpenSettings)}
        />
        <Entry
          reason={navigationLock}
          icon={<FolderCopyIcon fontSize="small" color={rootErrorCount > 0 ? "error" : undefined} />}
          label="Workspace folders"
          onClick={choose(props.onOpenWorkspaces)}
        >
          {rootErrorCount > 0 && (
            <Typography variant="body2" color="error" sx={{ ml: 2 }}>
              {rootErrorCount} unavailable
            </Typography>
          )}
        </Entry>
        <Entry reason={navigationLock} icon={<KeyIcon fontSize="small" />} label="GitHub access token" onClick={choose(props.onOpenToken)} />
      </Menu>
    </>
  );
}

/// An entry of the menu; one unavailable for a `reason` stays within the arrows' reach and says it.
/// The menu reads `selected` on its children as given and hands the first one's focus
/// (`autoFocus`, `tabIndex`): both pass on to the entry.
function Entry({
  reason = null,
  icon,
  label,
  onClick,
  children,
  ...passed
}: { reason?: string | null; icon: ReactNode; label: string; onClick: () => void; children?: ReactNode } & Record<string, unknown>) {
  return (
    <Unavailable reason={reason} {...passed}>
      <MenuItem onClick={onClick}>
        <ListItemIcon>{icon}</ListItemIcon>
        <ListItemText>{label}</ListItemText>
        {children}
      </MenuItem>
    </Unavailable>
  );
}
