import { useState, type MouseEvent, type ReactNode, type SyntheticEvent } from "react";
import { useOpenedOnce } from "../shared/openedOnce";
import Divider from "@mui/material/Divider";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import type { ProjectRow } from "../projects/rows";
import { gitActionsOffer } from "./gitActions";
import { Icon, IconButton } from "../shared/controls";
import { GitHub } from "../shared/iconPaths";
import { shownName } from "../shared/shownName";
import { Unavailable } from "../shared/LazyTooltip";

export interface GitActionsMenuProps {
  /// Its button's place in the Tab order: -1 inside the projects table, which is one Tab stop.
  tabIndex?: number;
  project: ProjectRow;
  /// A workspace scan has completed and none is running.
  ready: boolean;
  initBusy: boolean;
  publishBusy: boolean;
  /// No GitHub account is connected.
  localMode?: boolean;
  onInitialize(row: ProjectRow): void;
  onPublish(row: ProjectRow, isPrivate: boolean): void;
}

// Nothing done inside the menu may reach the table row (which would open the details drawer).
const stop = (event: SyntheticEvent) => event.stopPropagation();

export function GitActionsMenu({ project, ready, initBusy, publishBusy, localMode = false, onInitialize, onPublish, tabIndex }: GitActionsMenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const menuMounted = useOpenedOnce(anchor !== null);
  const offer = gitActionsOffer(project, ready, initBusy, publishBusy, localMode);
  if (!offer) return null;

  const choose = (action: () => void) => () => {
    setAnchor(null);
    action();
  };
  const publishSecondary = "Runs the safety scan before creating and pushing";

  return (
    <span onClick={stop} onKeyDown={stop} style={{ display: "inline-flex" }}>
      <IconButton
        tooltip={offer.tooltip}
        aria-label={`Git actions for ${shownName(project.name)}`}
        tabIndex={tabIndex}
        aria-haspopup="menu"
        aria-expanded={anchor !== null}
        disabled={offer.buttonDisabled}
        onClick={(event: MouseEvent<HTMLElement>) => setAnchor(event.currentTarget)}
      >
        <Icon drawing={GitHub} fontSize="small" color="warning" />
      </IconButton>
      {menuMounted && (
        // Unavailable entries stay within the arrows' reach, to say why.
        <Menu anchorEl={anchor} open={anchor !== null} onClose={() => setAnchor(null)} onClick={stop} slotProps={{ list: { disabledItemsFocusable: true } }}>
          {offer.offersInit && (
            <Entry reason={offer.initReason} onClick={choose(() => onInitialize(project))}>
              <ListItemText primary="Initialize Git repository" secondary="Creates .git on branch main; does not commit or push" />
            </Entry>
          )}
          {offer.offersInit && offer.offersPublish && <Divider />}
          {offer.offersPublish && (
            <Entry reason={offer.publishReason} onClick={choose(() => onPublish(project, true))}>
              <ListItemText primary="Publish as private repository…" secondary={publishSecondary} />
            </Entry>
          )}
          {offer.offersPublish && (
            <Entry reason={offer.publishReason} onClick={choose(() => onPublish(project, false))}>
              <ListItemText primary="Publish as public repository…" secondary={publishSecondary} />
            </Entry>
          )}
        </Menu>
      )}
    </span>
  );
}

/// A menu entry; one unavailable for a `reason` stays reachable by the arrows and says it. What the
/// menu gives its entries (the first one's focus) passes on.
function Entry({ reason, onClick, children, ...passed }: { reason: string | null; onClick: () => void; children: ReactNode }) {
  return (
    <Unavailable reason={reason} {...passed}>
      <MenuItem onClick={onClick}>{children}</MenuItem>
    </Unavailable>
  );
}
