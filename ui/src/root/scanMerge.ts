// How an incremental scan's answer is folded into the last full scan.
import { changeKey } from "../projects/rows";
import type { ScanDelta, ScanEntry, ScanResult } from "../shell/records";

/// The scan with every changed or removed project replaced by the delta's view of it, in the scan's
/// order (root position in `roots`, unlisted roots last, then folder).
export function mergeScanDelta(scan: ScanResult, delta: ScanDelta): ScanResult {
  const touched = new Set([...delta.removed, ...delta.upserts].map(changeKey));
  const rootOrder = new Map(scan.roots.map((root, index) => [root.id, index]));
  const position = (entry: ScanEntry) => rootOrder.get(entry.rootId) ?? scan.roots.length;
  const entries = [...scan.entries.filter((entry) => !touched.has(changeKey(entry))), ...delta.upserts];
  entries.sort((a, b) => position(a) - position(b) || a.folder.localeCompare(b.folder));
  return { ...scan, entries, revision: delta.revision };
}
