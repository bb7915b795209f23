// A long list of a dialog or panel (cards, chips, entries, resources) drawn near the viewport.
import { useCallback, useRef, type CSSProperties, type HTMLAttributes, type ReactNode } from "react";
import Box, { type BoxProps } from "@mui/material/Box";
import { useVirtualList } from "./useVirtualList";

export interface VirtualStackProps extends Omit<HTMLAttributes<HTMLDivElement>, "children" | "color"> {
  /// One id per item, stable across renders.
  ids: readonly string[];
  /// The item at `index`; a memoised component whose props stay equal keeps it from drawing again.
  renderItem: (index: number) => ReactNode;
  /// The height of an item, space below it included, before any is measured.
  estimate: number;
  /// The space below each item.
  spacing?: number;
  /// Whether the list scrolls by itself; else it scrolls with its nearest scrolling ancestor, where
  /// `placed` says other content comes before it.
  scrolls?: boolean;
  placed?: boolean;
  /// Whether an item's elements may pass to another item as it leaves the view: only for items
  /// that keep no state of their own (a draft), which would pass with them.
  recycle?: boolean;
  /// The height of the viewport before it is measured, where the window's would draw too much.
  viewportGuess?: number;
  /// Makes the stack a list of this name, each drawn item telling its place among all, the ones
  /// not drawn included.
  listName?: string;
  sx?: BoxProps["sx"];
}

/// The list's element holds the drawn items, each in an element of its own that carries its id,
/// and the space of the ones left out. The item holding the focus stays drawn wherever the list is
/// scrolled.
export function VirtualStack({ ids, renderItem, estimate, spacing = 0, scrolls = false, placed = false, recycle = false, viewportGuess, listName, sx, ...rest }: VirtualStackProps) {
  const virtual = useVirtualList(ids, { fallbackHeight: estimate, placed, viewportGuess });
  const { scrollerRef, bodyRef } = virtual;
  const ref = useCallback(
    (element: HTMLDivElement | null) => {
      bodyRef(element);
      if (scrolls) scrollerRef(element);
    },
    [bodyRef, scrollerRef, scrolls],
  );
  const itemStyle: CSSProperties | undefined = spacing > 0 ? { paddingBottom: spacing } : undefined;
  return (
    <Box ref={ref} onScroll={scrolls ? virtual.onScroll : undefined} {...(listName !== undefined && { role: "list", "aria-label": listName })} {...rest} onFocus={virtual.onFocus} sx={sx}>
      {virtual.plan.map((item) =>
        item.kind === "gap" ? (
          <div key={`gap-${item.from}`} aria-hidden="true" style={{ height: item.height }} />
        ) : (
          <div
            key={recycle ? virtual.keyOf(ids[item.index]) : ids[item.index]}
            data-item-id={ids[item.index]}
            data-index={item.index}
            {...(listName !== undefined && { role: "listitem", "aria-setsize": ids.length, "aria-posinset": item.index + 1 })}
            style={itemStyle}
          >
            {renderItem(item.index)}
          </div>
        ),
      )}
    </Box>
  );
}

/// The ids of `items`, the same array while they stay the same: an edit that makes new items keeps
/// the list's drawing as it was.
export function useItemIds<T>(items: readonly T[], idOf: (item: T) => string): readonly string[] {
  const last = useRef<string[]>([]);
  const previous = last.current;
  if (previous.length !== items.length || items.some((item, index) => idOf(item) !== previous[index])) last.current = items.map(idOf);
  return last.current;
}
