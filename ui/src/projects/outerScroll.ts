// The table scrolls inside the view's column, which scrolls itself where the window is too short
// for the table's least height. A wheel over the table first scrolls that column until the table
// is in sight (its header at least), and only then the table's rows.

/// The top and bottom of a box on the screen.
export interface Span {
  top: number;
  bottom: number;
}

/// How far the column must scroll (positive: down) to show the table's box, its top first where
/// the box is taller than the column's visible part.
export function revealDistance(table: Span, view: Span): number {
  const below = table.bottom - view.bottom;
  const above = table.top - view.top;
  if (below > 0.5 && above > 0.5) return Math.min(below, above);
  if (above < -0.5) return above;
  return 0;
}

/// The part of a wheel's `delta` (positive: down) the column takes before the table's rows move:
/// as much of the way to show the table as lies in the wheel's direction, no more than the delta.
export function wheelForColumn(delta: number, table: Span, view: Span): number {
  const distance = revealDistance(table, view);
  if (delta > 0 && distance > 0) return Math.min(delta, distance);
  if (delta < 0 && distance < 0) return Math.max(delta, distance);
  return 0;
}

/// A wheel's delta in pixels from its delta mode (pixels, lines or pages).
export function wheelPixels(delta: number, mode: number, lineHeight: number, pageHeight: number): number {
  if (mode === 1) return delta * lineHeight;
  if (mode === 2) return delta * pageHeight;
  return delta;
}
