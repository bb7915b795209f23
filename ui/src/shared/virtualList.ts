// Which rows of a long table are drawn: those in the scrolled viewport and a margin around it. The
// others are stood in for by empty space of their height, so the scroll bar stays true.

/// Drawn rows `start` up to but not including `end`.
export interface RowRange {
  start: number;
  end: number;
}

/// One piece of the drawn body: a row by its index, or the space of the rows left out from `from`.
export type DrawItem = { kind: "row"; index: number } | { kind: "gap"; from: number; height: number };

/// The top of every row and, last, the bottom of the last one.
export function rowOffsets(count: number, heightOf: (index: number) => number): number[] {
  const offsets = new Array<number>(count + 1);
  offsets[0] = 0;
  for (let i = 0; i < count; i += 1) offsets[i + 1] = offsets[i] + heightOf(i);
  return offsets;
}

/// The first index whose offset lies beyond `y` (the number of offsets up to `y`).
function firstBeyond(offsets: readonly number[], y: number): number {
  let low = 0;
  let high = offsets.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (offsets[middle] > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

/// The rows that meet the band from `top` to `bottom`: from the first whose bottom lies below `top`
/// to the last whose top lies above `bottom`; at least one row of a list that has any.
function rowsBetween(offsets: readonly number[], top: number, bottom: number): RowRange {
  const count = offsets.length - 1;
  if (count === 0) return { start: 0, end: 0 };
  const start = Math.min(Math.max(firstBeyond(offsets, top) - 1, 0), count - 1);
  const end = Math.min(count, Math.max(start + 1, firstBeyond(offsets, bottom - 0.001)));
  return { start, end };
}

/// The rows to draw for a scroll position: the viewport and `overscan` pixels above and below it,
/// and `lead` pixels more ahead in the direction of a scroll (positive: down), as far as the last
/// scroll moved: the browser may show the next position before the page draws for it. The current
/// range is kept while it still covers the viewport, half the margin on each side and the lead, so
/// scrolling mounts rows in batches rather than one at a time.
export function rowRange(
  offsets: readonly number[],
  scrollTop: number,
  viewportHeight: number,
  overscan: number,
  current: RowRange | null = null,
  lead = 0,
): RowRange {
  const count = offsets.length - 1;
  const total = offsets[count];
  // The browser clamps the scroll position after the content shrinks; do the same ahead of it.
  const top = Math.max(0, Math.min(scrollTop, total - viewportHeight));
  const bottom = top + viewportHeight;
  const above = Math.max(0, -lead);
  const below = Math.max(0, lead);
  if (current && current.end <= count && current.start < current.end) {
    const needed = rowsBetween(offsets, top - overscan / 2 - above, bottom + overscan / 2 + below);
    if (current.start <= needed.start && current.end >= needed.end) return current;
  }
  return rowsBetween(offsets, top - overscan - above, bottom + overscan + below);
}

/// Whether the drawn `range` fills the viewport at `scrollTop` (clamped as the browser does).
export function covers(offsets: readonly number[], range: RowRange | null, scrollTop: number, viewportHeight: number): boolean {
  const count = offsets.length - 1;
  if (!range || count === 0) return count === 0;
  const top = Math.max(0, Math.min(scrollTop, offsets[count] - viewportHeight));
  const bottom = Math.min(top + viewportHeight, offsets[count]);
  return offsets[Math.min(range.start, count)] <= top && offsets[Math.min(range.end, count)] >= bottom;
}

/// The body to draw: the range, plus the rows in `keep` outside it (the row holding the focus stays
/// mounted wherever it is scrolled), with the space of every run of left-out rows between them.
export function drawPlan(offsets: readonly number[], range: RowRange, keep: readonly number[] = []): DrawItem[] {
  const count = offsets.length - 1;
  const indices = new Set<number>();
  for (let i = range.start; i < Math.min(range.end, count); i += 1) indices.add(i);
  for (const index of keep) if (index >= 0 && index < count) indices.add(index);
  const items: DrawItem[] = [];
  let next = 0;
  for (const index of [...indices].sort((a, b) => a - b)) {
    if (index > next) items.push({ kind: "gap", from: next, height: offsets[index] - offsets[next] });
    items.push({ kind: "row", index });
    next = index + 1;
  }
  if (next < count) items.push({ kind: "gap", from: next, height: offsets[count] - offsets[next] });
  return items;
}

/// The React keys of the drawn rows. A row still drawn keeps its key; a row newly drawn takes over
/// the key of one no longer drawn, so its elements are updated in place rather than made anew
/// (most of what drawing a row costs), and gets a new key only where none is free. A key passes
/// on only where `reusable` allows it for the row that leaves.
export function rowKeys(
  previous: ReadonlyMap<string, string>,
  drawn: readonly string[],
  reusable: (id: string) => boolean,
  fresh: () => string,
): Map<string, string> {
  const stays = new Set(drawn);
  const free: string[] = [];
  for (const [id, key] of previous) if (!stays.has(id) && reusable(id)) free.push(key);
  const keys = new Map<string, string>();
  let taken = 0;
  for (const id of drawn) keys.set(id, previous.get(id) ?? (taken < free.length ? free[taken++] : fresh()));
  return keys;
}

/// The keys of rows no longer drawn whose keys no drawn row took (`keys` against `previous`),
/// where `reusable` allows it: kept, with their elements, for rows drawn soon after.
export function parkedKeys(previous: ReadonlyMap<string, string>, keys: ReadonlyMap<string, string>, reusable: (id: string) => boolean): Map<string, string> {
  const taken = new Set(keys.values());
  const parked = new Map<string, string>();
  for (const [id, key] of previous) if (!keys.has(id) && !taken.has(key) && reusable(id)) parked.set(id, key);
  return parked;
}
