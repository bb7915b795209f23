// The details drawer's derived values: keys that decide when its state resets, the texts of its
// sections and the project's recent activity.
import type { ActivityEntry, EditorOption, MetadataDefinition, MetadataStore, ProjectCatalog, ProjectLinkRecord, ProjectMetadata } from "../shell/records";
import { localKey, repositoryKey, type ProjectRow } from "../projects/rows";
import { sortActivity } from "../actions/activityHistory";
import { shownMessage, shownName } from "../shared/shownName";

/// Drawer operations: one runs at a time.
export type DrawerOperation =
  | "copy"
  | "link"
  | "unlink"
  | "automatic"
  | "folder"
  | "github"
  | "terminal"
  | "editor"
  | "trash"
  | "protect"
  | `resource-${string}`;

export const RECENT_ACTIVITY_LIMIT = 8;
export const MAX_PROTECTION_REASON = 500;

/// Per-project state (link choice, protection draft, error) resets when this changes.
export function projectKey(row: ProjectRow, login: string): string {
  return row.local ? `local:${localKey(row.local)}` : repositoryKey(login, row.repo?.name ?? "");
}

/// The installed-editor list is asked again when this changes.
export function editorKey(row: ProjectRow): string | null {
  return row.local ? localKey(row.local) : null;
}

export function provenanceText(row: ProjectRow, link: ProjectLinkRecord | null): string {
  switch (row.matchProvenance) {
    case "explicit":
      return "Explicit catalog link";
    case "remote":
      return "Matched from Git remote";
    case "folder-name":
      return "Matched from folder name";
    default:
      return link && link.repository === null ? "Automatic matching explicitly disabled" : "No local ↔ GitHub match";
  }
}

/// The link selector's repositories: every repository among the rows, by name.
export function linkChoices(projects: readonly ProjectRow[]): string[] {
  const names = projects.flatMap((row) => (row.repo ? [row.repo.name] : []));
  return names.sort((a, b) => a.localeCompare(b));
}

/// The selection stays while the new list still offers it.
export function chooseEditor(editors: readonly EditorOption[], selected: string): string {
  return editors.some((editor) => editor.id === selected) ? selected : (editors[0]?.id ?? "");
}

/// The reason saved with a protection: only when ticked and not blank.
export function protectionReason(isProtected: boolean, text: string): string | null {
  const trimmed = text.trim();
  return isProtected && trimmed !== "" ? trimmed : null;
}

const asciiLower = (text: string): string => text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

/// Whether one activity target names the row's local project ("rootId:folder", folder case
/// ignored) or its repository ("owner/name", ASCII case ignored).
function targetNamesRow(target: string, row: ProjectRow, login: string): boolean {
  const local = row.local;
  if (local) {
    const prefix = `${local.rootId}:`;
    if (target.startsWith(prefix) && target.slice(prefix.length).toLowerCase() === local.folder.toLowerCase()) return true;
  }
  return !!row.repo && login !== "" && asciiLower(target) === asciiLower(`${login}/${row.repo.name}`);
}

/// The newest activity of the row. Entries are matched on their target alone: a message that
/// merely mentions a name, or a longer name containing it, belongs to another project. A
/// protection of both sides names them joined by " + ".
export function recentProjectActivity(catalog: ProjectCatalog, login: string, row: ProjectRow): ActivityEntry[] {
  const matching = catalog.activity.filter(
    (entry) => targetNamesRow(entry.target, row, login) || entry.target.split(" + ").some((part) => targetNamesRow(part, row, login)),
  );
  return sortActivity(matching).slice(0, RECENT_ACTIVITY_LIMIT);
}

export const suggestionText = (count: number): string => `${count} evidence-based suggestion${count === 1 ? "" : "s"} available.`;

export interface MetadataLine {
  label: string;
  value: string;
}

const definitionLabel = (list: readonly MetadataDefinition[], id: string): string => shownName(list.find((definition) => definition.id === id)?.label ?? id);

const labelList = (list: readonly MetadataDefinition[], ids: readonly string[]): string =>
  ids.length === 0 ? "None" : ids.map((id) => definitionLabel(list, id)).join(", ");

/// The metadata section's lines; a definition that is gone shows its stored id.
export function metadataLines(store: MetadataStore, entry: ProjectMetadata): MetadataLine[] {
  const lines: MetadataLine[] = [
    { label: "Category", value: entry.categoryId === null ? "None" : definitionLabel(store.categories, entry.categoryId) },
    { label: "Role", value: entry.roleId === null ? "None" : definitionLabel(store.roles, entry.roleId) },
    { label: "Priority", value: entry.priority === null ? "None" : String(entry.priority) },
    { label: "Tags", value: labelList(store.tags, entry.tagIds) },
    { label: "Pillars", value: labelList(store.pillars, entry.pillarIds) },
  ];
  if (entry.notes.trim() !== "") lines.push({ label: "Notes", value: shownMessage(entry.notes) });
  return lines;
}
