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
  if (typeof stamp !== "string") return null;
  let known = parsedTexts.get(stamp);
  if (known === undefined) {
    const parsed = stamp.trim() === "" ? NaN : Date.parse(stamp);
    known = Number.isNaN(parsed) ? null : parsed;
    // Sorting a thousand rows by time asks for each stamp many times; a page holds a few thousand.
    if (parsedTexts.size >= PARSED_TEXTS_LIMIT) parsedTexts.clear();
    parsedTexts.set(stamp, known);
  }
  return known;
}

const PARSED_TEXTS_LIMIT = 20_000;
const parsedTexts = new Map<string, number | null>();

/// Orders stamps oldest first, a missing time before every real one.
export function compareTimes(a: TimeStamp, b: TimeStamp): number {
  const left = toMillis(a) ?? Number.NEGATIVE_INFINITY;
  const right = toMillis(b) ?? Number.NEGATIVE_INFINITY;
  return left === right ? 0 : left < right ? -1 : 1;
}
