// The icon button that opens one of the project menus; it sits inside clickable table rows, so
// nothing inside its wrapper reaches the row.
import type { ReactNode, SyntheticEvent } from "react";
import CircularProgress from "@mui/material/CircularProgress";
import IconButton from "@mui/material/IconButton";
import { RowControl, stopKeysButEscape } from "../projects/RowControl";
import { Lite } from "../shared/lite";

const stop = (event: SyntheticEvent) => event.stopPropagation();

export function MenuButton(props: {
  label: string;
  tooltip: string;
  enabled: boolean;
  pending: boolean;
  icon: ReactNode;
  onOpen: (anchor: HTMLElement) => void;
  tabIndex?: number;
  /// The menu and dialogs the button opens.
  children: ReactNode;
}) {
  return (
    <span onClick={stop} onKeyDown={stopKeysButEscape} style={{ display: "inline-flex" }}>
      {/* Each table row holds two of these: the tooltip mounts when first shown. */}
      <RowControl title={props.tooltip}>
        <Lite>
          <IconButton
            size="small"
            sx={{ p: 0.25 }}
            aria-label={props.label}
            aria-haspopup="menu"
            tabIndex={props.tabIndex}
            disabled={!props.enabled}
            onClick={(event) => props.onOpen(event.currentTarget)}
          >
            {props.pending ? <CircularProgress size={14} /> : props.icon}
          </IconButton>
        </Lite>
      </RowControl>
      {props.children}
    </span>
  );
}
