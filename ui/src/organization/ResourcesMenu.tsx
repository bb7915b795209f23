// The per-row quick menu of a project's saved resources and open suggestions.
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import PushPinIcon from "@mui/icons-material/PushPin";
import Divider from "@mui/material/Divider";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import ListSubheader from "@mui/material/ListSubheader";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import { memo, useMemo, useState, type MouseEvent, type ReactNode } from "react";
import { useOpenedOnce } from "../shared/openedOnce";
import { Badge, BadgeRoom, Icon, IconButton } from "../shared/controls";
import { Link } from "../shared/iconPaths";
import type { ProjectRow } from "../projects/rows";
import type { ProjectResource } from "../shell/records";
import { plural, resourceKindLabel, resourceSuggestions, resourcesBadge, resourcesTooltip, sortResources } from "./resources";
import { shownName } from "../shared/shownName";
import { Unavailable } from "../shared/LazyTooltip";
import { ShownAddress } from "../shared/ShownAddress";
import { AsWritten } from "../shared/AsWritten";

export interface ResourcesMenuProps {
  /// Its button's place in the Tab order: -1 inside the projects table, which is one Tab stop.
  tabIndex?: number;
  project: ProjectRow;
  resources: readonly ProjectResource[];
  disabled: boolean;
  manageDisabled: boolean;
  onOpen: (url: string) => void;
  onManage: () => void;
}

const READ_ONLY = "Portfolio data is currently read-only";
/// A long label wraps within the menu.
const LABEL = { whiteSpace: "normal", overflowWrap: "anywhere" } as const;

/// An entry's text: its label, then the address it opens (the label is not the address), then `note`.
function AddressedText({ label, url, note }: { label: string; url: string; note: ReactNode }) {
  return (
    <ListItemText
      primary={shownName(label)}
      secondary={
        <>
          <ShownAddress url={url} />
          {note}
        </>
      }
      slotProps={{ primary: { sx: LABEL }, secondary: { component: "div" } }}
    />
  );
}

export const ResourcesMenu = memo(function ResourcesMenu({ project, resources, disabled, manageDisabled, onOpen, onManage, tabIndex }: ResourcesMenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const menuMounted = useOpenedOnce(anchor !== null);
  const saved = useMemo(() => sortResources(resources), [resources]);
  const suggestions = useMemo(() => resourceSuggestions(project, resources), [project, resources]);
  const withUrl = suggestions.filter((suggestion) => suggestion.url !== null);
  const color = saved.length > 0 ? "primary" : suggestions.length > 0 ? "info" : "disabled";
  // The menu lives inside a clickable row; nothing here may open the row's details.
  const stop = (event: MouseEvent) => event.stopPropagation();
  const close = () => setAnchor(null);
  const open = (url: string) => {
    close();
    onOpen(url);
  };

  return (
    <span onClick={stop}>
      <IconButton
        tooltip={resourcesTooltip(saved.length, suggestions.length)}
        aria-label={`Open resources for ${shownName(project.name)}`}
        tabIndex={tabIndex}
        aria-haspopup="menu"
        aria-expanded={anchor !== null}
        disabled={disabled}
        onClick={(event: MouseEvent<HTMLElement>) => setAnchor(event.currentTarget)}
      >
        {/* Keyed, so a row drawn for another project never shows the last one's badge
            scaling away: the badge animates as it appears and goes. */}
        <Badge
          key={project.id}
          color={saved.length > 0 ? "primary" : "info"}
          variant={saved.length > 0 ? "standard" : "dot"}
          invisible={saved.length === 0 && suggestions.length === 0}
          content={saved.length > 0 ? resourcesBadge(saved.length) : undefined}
        >
          <Icon drawing={Link} fontSize="small" color={color} />
        </Badge>
      </IconButton>
      {saved.length > 0 && <BadgeRoom content={resourcesBadge(saved.length)} />}
      {menuMounted && (
        <Menu
          open={anchor !== null}
          anchorEl={anchor}
          onClose={close}
          // Unavailable entries stay within the arrows' reach, to say why.
          slotProps={{ paper: { sx: { minWidth: 300, maxWidth: 380 } }, list: { disabledItemsFocusable: true } }}
        >
          <ListSubheader role="presentation">Project resources</ListSubheader>
          {saved.length === 0 && withUrl.length === 0 && (
            <MenuItem disabled>
              <ListItemText
                primary="No saved resources"
                secondary={
                  suggestions.length > 0
                    ? "A detected provider still needs its exact URL."
                    : "Add websites, hosting, domains, and dashboards."
                }
              />
            </MenuItem>
          )}
          {saved.map((resource) => (
            <MenuItem key={resource.id} onClick={() => open(resource.url)}>
              <ListItemIcon>{resource.pinned ? <PushPinIcon fontSize="small" /> : <OpenInNewIcon fontSize="small" />}</ListItemIcon>
              <AddressedText
                label={resource.label}
                url={resource.url}
                note={[resource.provider && shownName(resource.provider), resourceKindLabel(resource.kind)].filter((part) => part !== "").join(" · ")}
              />
            </MenuItem>
          ))}
          {withUrl.length > 0 && <Divider />}
          {withUrl.length > 0 && <ListSubheader role="presentation">Evidence-based suggestions</ListSubheader>}
          {withUrl.map((suggestion) => (
            <MenuItem key={`${suggestion.key} ${suggestion.url}`} onClick={() => open(suggestion.url!)}>
              <AddressedText label={suggestion.label} url={suggestion.url!} note={<AsWritten text={`${suggestion.evidence} · not saved`} />} />
            </MenuItem>
          ))}
          <Divider />
          <Unavailable reason={manageDisabled ? READ_ONLY : null}>
            <MenuItem
              onClick={() => {
                close();
                onManage();
              }}
            >
              <ListItemText
                primary="Manage resources…"
                secondary={
                  manageDisabled
                    ? `${READ_ONLY}.`
                    : suggestions.length > 0
                      ? `${suggestions.length} evidence-based suggestion${plural(suggestions.length)}`
                      : undefined
                }
              />
            </MenuItem>
          </Unavailable>
        </Menu>
      )}
    </span>
  );
});
