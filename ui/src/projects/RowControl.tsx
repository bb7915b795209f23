import { useEffect, useId, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode, type SyntheticEvent } from "react";
import Tooltip from "@mui/material/Tooltip";

const stop = (event: SyntheticEvent) => event.stopPropagation();

/// Keys inside a control stay with it, except Escape: the drawer or dialog around it closes on that.
export const stopKeysButEscape = (event: ReactKeyboardEvent<HTMLElement>) => {
  if (event.key !== "Escape") event.stopPropagation();
};

/// As the toolkit's tooltips: shown 100 ms after the pointer arrives, at once when another one
/// closed less than 800 ms ago.
const ENTER_DELAY_MS = 100;
const NEXT_WINDOW_MS = 800;
let lastClosedAt = -Infinity;

function focusVisible(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return false;
  }
}

/// A control inside a table row: its tooltip shows also while it is disabled (through the wrapping
/// element), and neither its clicks nor its keys reach the row, so using it never opens the drawer.
///
/// A row holds a dozen of these, so the tooltip is mounted only once it is first shown (a mounted
/// tooltip per control made drawing rows several times slower); until then the wrapper carries the
/// text as its title, as the toolkit's tooltip does while closed. With `isolate` false clicks and
/// keys pass on to the row: a tooltip over plain text in a cell, mounted the same lazy way.
export function RowControl({ title, children, isolate = true }: { title: ReactNode; children: ReactNode; isolate?: boolean }) {
  const anchor = useRef<HTMLSpanElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [open, setOpen] = useState(false);
  const [mounted, setMounted] = useState(false);
  const id = useId();

  const show = (delay: number) => {
    clearTimeout(timer.current);
    const now = performance.now();
    const wait = now - lastClosedAt < NEXT_WINDOW_MS ? 0 : delay;
    timer.current = setTimeout(() => {
      setMounted(true);
      setOpen(true);
    }, wait);
  };
  const hide = () => {
    clearTimeout(timer.current);
    setOpen((current) => {
      if (current) lastClosedAt = performance.now();
      return false;
    });
  };

  useEffect(() => () => clearTimeout(timer.current), []);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") hide();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open]);

  const content = (
    <span
      ref={anchor}
      className="row-control"
      onClick={isolate ? stop : undefined}
      onKeyDown={isolate ? stopKeysButEscape : undefined}
      style={{ display: "inline-flex" }}
      {...(title
        ? {
            title: !open && typeof title === "string" ? title : undefined,
            "aria-describedby": open ? id : undefined,
            onPointerEnter: () => show(ENTER_DELAY_MS),
            onPointerLeave: hide,
            // Keyboard focus only, as the toolkit's tooltips: a click's focus shows nothing.
            onFocus: (event: SyntheticEvent) => {
              if (focusVisible(event.target as Element)) show(0);
            },
            onBlur: hide,
          }
        : {})}
    >
      {children}
    </span>
  );
  if (!title || !mounted) return content;
  return (
    <>
      {content}
      <Tooltip
        title={title}
        open={open}
        disableInteractive
        disableHoverListener
        disableFocusListener
        disableTouchListener
        id={id}
        slotProps={{ popper: { anchorEl: anchor.current } }}
      >
        <span hidden />
      </Tooltip>
    </>
  );
}
