import type { KeyboardEvent as ReactKeyboardEvent, ReactNode, SyntheticEvent } from "react";
import IconButton from "@mui/material/IconButton";
import { Lite } from "../shared/lite";
import { useLazyTooltip } from "../shared/LazyTooltip";

const stop = (event: SyntheticEvent) => event.stopPropagation();

/// Keys inside a control stay with it, except Escape: the drawer or dialog around it closes on that.
export const stopKeysButEscape = (event: ReactKeyboardEvent<HTMLElement>) => {
  if (event.key !== "Escape") event.stopPropagation();
};

/// A control inside a table row: its tooltip shows also while it is disabled (through the wrapping
/// element), and neither its clicks nor its keys reach the row, so using it never opens the drawer.
/// The tooltip mounts when first shown; until then the wrapper carries the text as its title. With
/// `isolate` false clicks and keys pass on to the row: a tooltip over plain text in a cell.
export function RowControl({ title, children, isolate = true }: { title: ReactNode; children: ReactNode; isolate?: boolean }) {
  const { anchorProps, tooltip } = useLazyTooltip(title, true);
  return (
    <>
      <span
        {...anchorProps}
        className="row-control"
        onClick={isolate ? stop : undefined}
        onKeyDown={isolate ? stopKeysButEscape : undefined}
        style={{ display: "inline-flex" }}
      >
        {children}
      </span>
      {tooltip}
    </>
  );
}

/// A row's icon button under its tooltip: the look every icon control of a row shares.
export function RowIconButton({
  title,
  label,
  disabled,
  color,
  className = "row-icon",
  onClick,
  children,
}: {
  title: string;
  label: string;
  disabled?: boolean;
  color?: "error";
  className?: string;
  onClick: () => void;
  children: ReactNode;
}) {
  // Reached with the arrow keys: the table is one Tab stop.
  return (
    <RowControl title={title}>
      <Lite>
        <IconButton size="small" tabIndex={-1} className={className} color={color} aria-label={label} disabled={disabled} onClick={onClick}>
          {children}
        </IconButton>
      </Lite>
    </RowControl>
  );
}
