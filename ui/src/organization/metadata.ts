// The page's model of the organization document: under which keys a row's entry is found and
// written, how labels are created and matched, and how a document is tidied before it is saved.
// Editors work on a deep copy of the whole store; nothing here changes the loaded store.
import { GITHUB_WEB_HOST, parseGitRemote, repositoryKey, type ProjectRow } from "../projects/rows";
import { deepFreeze } from "../shared/freeze";
import type { MetadataDefinition, MetadataStore, ProjectMetadata, ProjectResource } from "../shell/records";

export type TaxonomyKind = "categories" | "tags" | "roles" | "pillars";

export const taxonomyKinds: readonly { kind: TaxonomyKind; singular: string; plural: string }[] = [
  { kind: "categories", singular: "category", plural: "Categories" },
  { kind: "tags", singular: "tag", plural: "Tags" },
  { kind: "roles", singular: "role", plural: "Roles" },
  { kind: "pillars", singular: "pillar", plural: "Pillars" },
];

/// Colours handed to new definitions in turn.
export const labelColors = [
  "#3987e5",
  "#199e70",
  "#e66767",
  "#9085e9",
  "#d95926",
  "#db61a2",
  "#c98500",
  "#2fb8ac",
] as const;

export const emptyMetadataEntry: ProjectMetadata = deepFreeze({
  categoryId: null,
  tagIds: [],
  roleId: null,
  priority: null,
  pillarIds: [],
  notes: "",
  resources: [],
});

export const emptyMetadataStore: MetadataStore = deepFreeze({
  schemaVersion: 2,
  categories: [],
  tags: [],
  roles: [],
  pillars: [],
  projects: {},
});

/// Lower-cased, with everything but a-z and 0-9 removed: "My-Tool_2" gives "mytool2".
export function normalizeNameKey(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9]/g, "");
}

function localMetadataKey(rootId: string, folder: string): string {
  return `local:${rootId}:${folder.toLowerCase()}`;
}

function legacyLocalKey(folder: string): string {
  return `local:${folder.toLowerCase()}`;
}

/// The key a row's entry is saved under.
export function primaryMetadataKey(login: string, row: ProjectRow): string {
  if (row.repo) return repositoryKey(login, row.repo.name);
  if (row.local) return localMetadataKey(row.local.rootId, row.local.folder);
  return `name:${normalizeNameKey(row.name)}`;
}

/// Calls `visit` with each key a row's entry is looked up under, most specific first, until it
/// answers true; answers whether it did. The lookup of every row stops at its first known key.
function visitMetadataKeys(login: string, row: ProjectRow, visit: (key: string) => boolean): boolean {
  const local = row.local;
  if (local && (visit(localMetadataKey(local.rootId, local.folder)) || visit(legacyLocalKey(local.folder)))) return true;
  if (row.repo && visit(repositoryKey(login, row.repo.name))) return true;
  if (typeof row.linkOverride === "string" && login !== "" && visit(repositoryKey(login, row.linkOverride))) return true;
  const remote = local?.remote ? parseGitRemote(local.remote) : null;
  if (remote && remote.host === GITHUB_WEB_HOST) {
    const override = row.linkOverride;
    const agrees =
      override === undefined ||
      (override !== null && remote.owner === login.toLowerCase() && remote.name.toLowerCase() === override.toLowerCase());
    if (agrees && visit(repositoryKey(remote.owner, remote.name))) return true;
  }
  return visit(`name:${normalizeNameKey(row.name)}`) || (local !== null && visit(`name:${normalizeNameKey(local.folder)}`));
}

/// The keys a row's entry is looked up under, most specific first.
export function metadataKeys(login: string, row: ProjectRow): string[] {
  const keys = new Set<string>();
  visitMetadataKeys(login, row, (key) => {
    keys.add(key);
    return false;
  });
  return [...keys];
}

export function findMetadataEntry(store: MetadataStore, login: string, row: ProjectRow): ProjectMetadata {
  let found = emptyMetadataEntry;
  visitMetadataKeys(login, row, (key) => {
    if (!Object.hasOwn(store.projects, key)) return false;
    found = store.projects[key];
    return true;
  });
  return found;
}

/// A new store with the tidied entry under the row's primary key and every other key of the row,
/// so the project keeps its organization when its local folder and repository later show apart.
/// The legacy folder key is dropped; `name:` keys belong to the seed and stay as they are.
export function saveMetadataEntry(
  store: MetadataStore,
  login: string,
  row: ProjectRow,
  entry: ProjectMetadata,
): MetadataStore {
  const normalized = normalizeMetadataEntry(entry);
  const primary = primaryMetadataKey(login, row);
  const legacy = row.local ? legacyLocalKey(row.local.folder) : null;
  const projects = { ...store.projects, [primary]: structuredClone(normalized) };
  for (const key of metadataKeys(login, row)) {
    if (key === primary || key.startsWith("name:")) continue;
    if (key === legacy) delete projects[key];
    else projects[key] = structuredClone(normalized);
  }
  return { ...store, projects };
}

function singularOf(kind: TaxonomyKind): string {
  return taxonomyKinds.find((entry) => entry.kind === kind)!.singular;
}

export function createLabel(
  kind: TaxonomyKind,
  label: string,
  list: readonly MetadataDefinition[],
  makeId: () => string = () => crypto.randomUUID(),
): MetadataDefinition {
  return {
    id: `${singularOf(kind)}-${makeId()}`,
    label: label.trim(),
    color: labelColors[list.length % labelColors.length],
    description: "",
    order: list.length,
  };
}

/// What a label picker gives: nothing, a definition the user picked, or text the user typed.
export type LabelValue = MetadataDefinition | string | null | undefined;

function findByLabel(list: readonly MetadataDefinition[], text: string): MetadataDefinition | undefined {
  const wanted = text.toLowerCase();
  return list.find((definition) => definition.label.toLowerCase() === wanted);
}

/// The id for a picker value. Typed text that names no definition creates one in `store`, which
/// must be the editor's own copy.
export function resolveLabel(store: MetadataStore, kind: TaxonomyKind, value: LabelValue): string | null {
  if (value == null) return null;
  if (typeof value !== "string") return value.id;
  const text = value.trim();
  if (text === "") return null;
  const existing = findByLabel(store[kind], text);
  if (existing) return existing.id;
  const created = createLabel(kind, text, store[kind]);
  store[kind].push(created);
  return created.id;
}

export function resolveLabels(store: MetadataStore, kind: TaxonomyKind, values: readonly LabelValue[]): string[] {
  const ids: string[] = [];
  for (const value of values) {
    const id = resolveLabel(store, kind, value);
    if (id !== null && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

/// Matches picker values like `resolveLabel` without creating anything.
export function findExistingLabels(
  store: MetadataStore,
  kind: TaxonomyKind,
  values: readonly LabelValue[],
): { ids: string[]; missing: string[] } {
  const ids: string[] = [];
  const missing: string[] = [];
  for (const value of values) {
    if (value == null) continue;
    const picked = typeof value !== "string";
    const text = picked ? value.label : value.trim();
    const found = picked
      ? store[kind].find((definition) => definition.id === value.id)
      : text === ""
        ? undefined
        : findByLabel(store[kind], text);
    if (found) {
      if (!ids.includes(found.id)) ids.push(found.id);
    } else if (text !== "" && !missing.some((label) => label.toLowerCase() === text.toLowerCase())) {
      // Repeats ignore case, as resolving would make one definition of them.
      missing.push(text);
    }
  }
  return { ids, missing };
}

const sortedLists = new WeakMap<readonly MetadataDefinition[], { length: number; sorted: readonly MetadataDefinition[] }>();

/// Definitions in display order: by `order`, then by label. Kept per list, since every row's
/// chips and every picker ask for the same thousand tags: lists are replaced, never edited, once
/// they are the page's (an editor's copy only grows, which the length tells).
export function sortDefinitions(list: readonly MetadataDefinition[]): readonly MetadataDefinition[] {
  const kept = sortedLists.get(list);
  if (kept && kept.length === list.length) return kept.sorted;
  const sorted = Object.freeze([...list].sort((a, b) => a.order - b.order || a.label.localeCompare(b.label)));
  sortedLists.set(list, { length: list.length, sorted });
  return sorted;
}

export function definitionsById(list: readonly MetadataDefinition[]): Map<string, MetadataDefinition> {
  return new Map(list.map((definition) => [definition.id, definition]));
}

function unique(values: readonly string[]): string[] {
  return [...new Set(values)];
}

function trimmedOrNull(value: string | null): string | null {
  const trimmed = value?.trim() ?? "";
  return trimmed === "" ? null : trimmed;
}

function normalizeResource(resource: ProjectResource): ProjectResource {
  return {
    ...resource,
    label: resource.label.trim(),
    url: resource.url.trim(),
    provider: resource.provider.trim(),
    notes: resource.notes.trim(),
    sourceKey: trimmedOrNull(resource.sourceKey),
    evidence: trimmedOrNull(resource.evidence),
  };
}

export function normalizeMetadataEntry(entry: ProjectMetadata): ProjectMetadata {
  return {
    categoryId: entry.categoryId,
    tagIds: unique(entry.tagIds),
    roleId: entry.roleId,
    priority: entry.priority,
    pillarIds: unique(entry.pillarIds),
    notes: entry.notes.trim(),
    resources: entry.resources.map(normalizeResource),
  };
}

function normalizeDefinitions(list: readonly MetadataDefinition[]): MetadataDefinition[] {
  return list.map((definition, position) => ({
    ...definition,
    label: definition.label.trim(),
    description: definition.description.trim(),
    color: definition.color.toLowerCase(),
    order: position,
  }));
}

export function normalizeMetadataStore(store: MetadataStore): MetadataStore {
  // fromEntries defines own members, so even a key such as "__proto__" survives.
  const projects = Object.fromEntries(
    Object.entries(store.projects).map(([key, entry]) => [key, normalizeMetadataEntry(entry)]),
  );
  return {
    schemaVersion: store.schemaVersion,
    categories: normalizeDefinitions(store.categories),
    tags: normalizeDefinitions(store.tags),
    roles: normalizeDefinitions(store.roles),
    pillars: normalizeDefinitions(store.pillars),
    projects,
  };
}

/// The words of an entry the search box matches, labels from `store`; an empty word (a missing
/// label) stays, so the words joined by single spaces are the entry's search text. Each word is
/// also matched as the page shows it on its own, never the joined text as one name.
export function metadataSearchWords(store: MetadataStore): (entry: ProjectMetadata) => string[] {
  const labels = Object.fromEntries(
    taxonomyKinds.map(({ kind }) => [kind, new Map(store[kind].map((definition) => [definition.id, definition.label]))]),
  ) as Record<TaxonomyKind, Map<string, string>>;
  const label = (kind: TaxonomyKind, id: string | null) => (id === null ? "" : (labels[kind].get(id) ?? ""));
  return (entry) => {
    const words = [
      label("categories", entry.categoryId),
      label("roles", entry.roleId),
      ...entry.tagIds.map((id) => label("tags", id)),
      ...entry.pillarIds.map((id) => label("pillars", id)),
    ];
    if (entry.priority !== null) words.push(`priority ${entry.priority}`);
    words.push(entry.notes);
    for (const resource of entry.resources) {
      words.push(resource.label, resource.provider, resource.kind, resource.environment ?? "", resource.url, resource.notes);
    }
    return words;
  };
}
