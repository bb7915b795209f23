import type { KeyboardEvent as ReactKeyboardEvent, ReactNode, SyntheticEvent } from "react";
import { IconButton, type IconButtonProps } from "../shared/controls";

/// Keys inside a control stay with it, except Escape: the drawer or dialog around it closes on that.
export const stopKeysButEscape = (event: ReactKeyboardEvent<HTMLElement>) => {
  if (event.key !== "Escape") event.stopPropagation();
};

/// Whether an event that reached a table row belongs to one of the row's controls (a button, a
/// link, the checkbox) or to what a control opened outside the row (a menu, a dialog): neither
/// opens the drawer, and none of it goes past the row. Told once at the row rather than by a
/// wrapper around each control, as a row holds a dozen of them.
export function fromRowControl(event: SyntheticEvent<HTMLElement>): boolean {
  const row = event.currentTarget;
  const target = event.target as Element;
  if (!row.contains(target)) return true;
  const control = target.closest("button, a, input");
  return control !== null && control !== row && row.contains(control);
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
    <IconButton {...rest} tabIndex={-1} tooltip={title} aria-label={label} className={className}>
      {children}
    </IconButton>
  );
}
