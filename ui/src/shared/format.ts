import { toMillis, type TimeStamp } from "./time";

/// One decimal without a trailing ".0": 1.5 stays, 1.0 becomes 1.
function oneDecimalTrimmed(value: number): string {
  const text = value.toFixed(1);
  return text.endsWith(".0") ? text.slice(0, -2) : text;
}

export function formatKilobytes(kilobytes: number): string {
  if (kilobytes < 1024) return `${kilobytes} KB`;
  if (kilobytes < 1024 * 1024) return `${(kilobytes / 1024).toFixed(1)} MB`;
  return `${(kilobytes / (1024 * 1024)).toFixed(2)} GB`;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const kilobytes = bytes / 1024;
  if (kilobytes < 10) return `${oneDecimalTrimmed(kilobytes)} KB`;
  return formatKilobytes(Math.round(kilobytes));
}

function withThousands(value: number): string {
  return String(value).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

export function formatCount(value: number): string {
  if (value < 1000) return String(value);
  if (value < 10_000) return withThousands(value);
  if (value < 1_000_000) return `${(value / 1000).toFixed(1)}K`;
  return `${(value / 1_000_000).toFixed(1)}M`;
}

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86_400;

/// "5m ago", "3h ago", "12d ago", "4mo ago", "1.5y ago"; "—" without a time. A time in the
/// future counts as just now.
export function relativeTime(time: TimeStamp, now: number = Date.now()): string {
  const millis = toMillis(time);
  if (millis === null) return "—";
  const seconds = (now - millis) / 1000;
  if (seconds < HOUR) return `${Math.max(1, Math.floor(seconds / MINUTE))}m ago`;
  if (seconds < DAY) return `${Math.floor(seconds / HOUR)}h ago`;
  const days = Math.floor(seconds / DAY);
  if (days < 30) return `${days}d ago`;
  if (days < 365) return `${Math.floor(days / 30)}mo ago`;
  return `${(days / 365).toFixed(1)}y ago`;
}
