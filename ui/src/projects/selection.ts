import { findRememberedRow, rememberRow, type RememberableRow } from "./selectionMemory";

// The table's selection of row ids: toggling, select-all over the visible rows, and what stays
// selected after a delete.

export function toggleId(selection: ReadonlySet<string>, id: string): ReadonlySet<string> {
  const next = new Set(selection);
  if (!next.delete(id)) next.add(id);
  return next;
}

/// The header checkbox: checked when every visible row is selected, indeterminate when some are.
export function selectAllState(visibleIds: readonly string[], selection: ReadonlySet<string>) {
  const chosen = visibleIds.filter((id) => selection.has(id)).length;
  const all = visibleIds.length > 0 && chosen === visibleIds.length;
  return { checked: all, indeterminate: chosen > 0 && !all, disabled: visibleIds.length === 0 };
}

/// Select-all: deselects the visible rows when all are selected, else selects them; rows the
/// filters hide keep their state either way.
export function toggleAllVisible(selection: ReadonlySet<string>, visibleIds: readonly string[]): ReadonlySet<string> {
  const next = new Set(selection);
  if (selectAllState(visibleIds, selection).checked) for (const id of visibleIds) next.delete(id);
  else for (const id of visibleIds) next.add(id);
  return next;
}

/// After a delete batch every row of the named repositories leaves the selection, whether or not
/// its deletion succeeded; a repository row that had a local project may have become a local row
/// in the meantime, which leaves as well.
export function selectionAfterDelete<R extends RememberableRow>(
  selection: ReadonlySet<string>,
  rowsBefore: readonly R[],
  rowsAfter: readonly R[],
  names: readonly string[],
): ReadonlySet<string> {
  const gone = new Set(names);
  const ids = new Set<string>();
  for (const row of rowsBefore) {
    if (row.repo === null || !gone.has(row.repo.name)) continue;
    ids.add(row.id);
    const now = findRememberedRow(rowsAfter, rememberRow(row));
    if (now) ids.add(now.id);
  }
  return new Set([...selection].filter((id) => !ids.has(id)));
}
