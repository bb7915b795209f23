// The projects table's rows, drawn near the viewport by the shared virtual list.
import { useVirtualList, virtualMemory, type VirtualList } from "../shared/useVirtualList";

/// The table drawn again (a return from another view) starts from what was measured last time.
const memory = virtualMemory();

const rowIndex = (row: HTMLElement) => Number(row.getAttribute("aria-rowindex")) - 2;
// The header's cells stick; the header row itself scrolls away with the rows.
const headerBottom = (body: HTMLElement) => body.parentElement?.querySelector(":scope > thead th")?.getBoundingClientRect().bottom;

/// The rows of `ids` near the viewport; `layoutKey` is what changes row heights everywhere (density,
/// widths, columns), and the rows of `keep` are drawn wherever the table is scrolled.
export function useVirtualRows(ids: readonly string[], layoutKey: string, fallbackRowHeight: number, keep: readonly string[] = []): VirtualList {
  return useVirtualList(ids, {
    layoutKey,
    fallbackHeight: fallbackRowHeight,
    keep,
    idAttribute: "data-row-id",
    tag: "tr",
    indexOf: rowIndex,
    stickyBottom: headerBottom,
    memory,
    park: true,
  });
}
