// The icon button that opens one of the project menus; it sits inside clickable table rows, so
// nothing inside its wrapper reaches the row.
import type { ReactNode, SyntheticEvent } from "react";
import CircularProgress from "@mui/material/CircularProgress";
import { stopKeysButEscape } from "../projects/RowControl";
import { IconButton } from "../shared/controls";

const stop = (event: SyntheticEvent) => event.stopPropagation();

export function MenuButton(props: {
  label: string;
  tooltip: string;
  enabled: boolean;
  pending: boolean;
  /// Its menu is open.
  open: boolean;
  icon: ReactNode;
  onOpen: (anchor: HTMLElement) => void;
  tabIndex?: number;
  /// The menu and dialogs the button opens.
  children: ReactNode;
}) {
  return (
    <span onClick={stop} onKeyDown={stopKeysButEscape} style={{ display: "inline-flex" }}>
      {/* Each table row holds two of these: the tooltip mounts when first shown. */}
      <IconButton
        tooltip={props.tooltip}
        style={{ padding: 2 }}
        aria-label={props.label}
        tabIndex={props.tabIndex}
        aria-haspopup="menu"
        aria-expanded={props.open}
        disabled={!props.enabled}
        onClick={(event) => props.onOpen(event.currentTarget)}
      >
        {props.pending ? <CircularProgress size={14} /> : props.icon}
      </IconButton>
      {props.children}
    </span>
  );
}
