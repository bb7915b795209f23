import type { KeyboardEvent } from "react";
import { controlsIn } from "./focusKeeper";

/// Marks a line of controls in a panel that Up and Down move through (`moveAcrossRows`).
export const ARROW_ROW = "data-arrow-row";

/// Up and Down in a panel of lines of controls: the focus goes to the Tab stop in the same place
/// of the line above or below (the line's last where it has fewer; a group with one Tab stop, such
/// as toggle buttons, counts as that stop), so the arrows move through the panel as soon as it has
/// the focus. Keys with a modifier, and keys a control used, are left alone.
export function moveAcrossRows(event: KeyboardEvent<HTMLElement>) {
  const step = event.key === "ArrowDown" ? 1 : event.key === "ArrowUp" ? -1 : 0;
  if (step === 0 || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const rows = [...event.currentTarget.querySelectorAll(`[${ARROW_ROW}]`)];
  const active = document.activeElement;
  const at = rows.findIndex((row) => row.contains(active));
  if (at < 0 || !(active instanceof HTMLElement)) return;
  const place = controlsIn(rows[at]).indexOf(active);
  for (let index = at + step; index >= 0 && index < rows.length; index += step) {
    const stops = controlsIn(rows[index]).filter((control) => control.tabIndex >= 0);
    if (stops.length === 0) continue;
    event.preventDefault();
    // Drawn as a key's focus also where the engine took the last focus for a click's.
    stops[Math.min(Math.max(place, 0), stops.length - 1)].focus({ focusVisible: true });
    return;
  }
}
