// Finding a row again after the row list was rebuilt. A row's id changes when a local project and
// a repository are joined or split, so the memory also keeps the local project and the repository.

/// The parts of a project row that identify it across rebuilds.
export interface RememberableRow {
  id: string;
  repo: { name: string } | null;
  local: { rootId: string; folder: string } | null;
}

/// A row as remembered for the selection or the details drawer.
export interface SelectionMemory {
  projectId: string;
  local: { rootId: string; folder: string } | null;
  repository: string | null;
}

const localKeyOf = (local: { rootId: string; folder: string }) => `${local.rootId}:${local.folder.toLowerCase()}`;

export function rememberRow(row: RememberableRow): SelectionMemory {
  return {
    projectId: row.id,
    local: row.local ? { rootId: row.local.rootId, folder: row.local.folder } : null,
    repository: row.repo ? row.repo.name : null,
  };
}

/// The row the memory names: by local project first, then by repository name, then by id.
export function findRememberedRow<R extends RememberableRow>(
  rows: readonly R[],
  memory: SelectionMemory | null | undefined,
): R | null {
  if (!memory) return null;
  if (memory.local) {
    const key = localKeyOf(memory.local);
    const found = rows.find((row) => row.local !== null && localKeyOf(row.local) === key);
    if (found) return found;
  }
  if (memory.repository !== null) {
    const name = memory.repository.toLowerCase();
    const found = rows.find((row) => row.repo !== null && row.repo.name.toLowerCase() === name);
    if (found) return found;
  }
  return rows.find((row) => row.id === memory.projectId) ?? null;
}

/// The selection carried over to a new row list: each selected row is looked up again through its
/// memory; an id whose previous row is unknown stays only if the new list still has it. Returns
/// the same set when nothing changed, so the caller can keep its state.
export function carrySelection<R extends RememberableRow>(
  previousRows: readonly R[],
  nextRows: readonly R[],
  selected: ReadonlySet<string>,
): ReadonlySet<string> {
  if (selected.size === 0) return selected;
  const previousById = new Map(previousRows.map((row) => [row.id, row]));
  const nextIds = new Set(nextRows.map((row) => row.id));
  const carried = new Set<string>();
  for (const id of selected) {
    const previous = previousById.get(id);
    if (previous) {
      const found = findRememberedRow(nextRows, rememberRow(previous));
      if (found) carried.add(found.id);
    } else if (nextIds.has(id)) {
      carried.add(id);
    }
  }
  const unchanged = carried.size === selected.size && [...carried].every((id) => selected.has(id));
  return unchanged ? selected : carried;
}
