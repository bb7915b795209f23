import type { KeyboardEvent as ReactKeyboardEvent, ReactElement, ReactNode, SyntheticEvent } from "react";
import { IconButton, type IconButtonProps } from "../shared/controls";
import { LazyTooltip } from "../shared/LazyTooltip";

const stop = (event: SyntheticEvent) => event.stopPropagation();

/// Keys inside a control stay with it, except Escape: the drawer or dialog around it closes on that.
export const stopKeysButEscape = (event: ReactKeyboardEvent<HTMLElement>) => {
  if (event.key !== "Escape") event.stopPropagation();
};

/// A control inside a table row: neither its clicks nor its keys reach the row, so using it never
/// opens the drawer. A `title` is the tooltip of the element inside, which it describes. With
/// `isolate` false clicks and keys pass on to the row: a tooltip over plain text in a cell.
export function RowControl({ title, children, isolate = true }: { title?: ReactNode; children: ReactElement<Record<string, unknown>>; isolate?: boolean }) {
  return (
    <span
      className="row-control"
      onClick={isolate ? stop : undefined}
      onAuxClick={isolate ? stop : undefined}
      onKeyDown={isolate ? stopKeysButEscape : undefined}
      style={{ display: "inline-flex" }}
    >
      {title ? (
        <LazyTooltip title={title} describeChild>
          {children}
        </LazyTooltip>
      ) : (
        children
      )}
    </span>
  );
}

/// A row's icon button under its tooltip: the look every icon control of a row shares.
export function RowIconButton({
  title,
  label,
  className = "row-icon",
  children,
  ...rest
}: Omit<IconButtonProps, "title" | "tooltip"> & {
  title: string;
  label: string;
  onClick: () => void;
  children: ReactNode;
}) {
  // Reached with the arrow keys: the table is one Tab stop.
  return (
    <RowControl>
      <IconButton {...rest} tabIndex={-1} tooltip={title} aria-label={label} className={className}>
        {children}
      </IconButton>
    </RowControl>
  );
}
