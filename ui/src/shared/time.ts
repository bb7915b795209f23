// Times reach the page as numbers (catalog and scan stamps, some older records in seconds) or as
// ISO texts (GitHub's `pushedAt`, "" for a repository that was never pushed). Every screen turns
// them into milliseconds here, for showing and for sorting alike, so an empty or broken stamp is
// "no time" everywhere and never an invalid date.

/// A number below this is a count of seconds, anything else milliseconds since the Unix epoch.
export const SECONDS_LIMIT = 10_000_000_000;

export type TimeStamp = number | string | null | undefined;

/// Milliseconds since the Unix epoch, or null when the stamp holds no usable time.
export function toMillis(stamp: TimeStamp): number | null {
  if (typeof stamp === "number") {
    if (!Number.isFinite(stamp) || stamp < 0) return null;
    return stamp < SECONDS_LIMIT ? stamp * 1000 : stamp;
  }
  if (typeof stamp !== "string" || stamp.trim() === "") return null;
  const parsed = Date.parse(stamp);
  return Number.isNaN(parsed) ? null : parsed;
}

/// Orders stamps oldest first, a missing time before every real one.
export function compareTimes(a: TimeStamp, b: TimeStamp): number {
  const left = toMillis(a) ?? Number.NEGATIVE_INFINITY;
  const right = toMillis(b) ?? Number.NEGATIVE_INFINITY;
  return left === right ? 0 : left < right ? -1 : 1;
}
