// The pure model behind the projects table: row order, Git health, work queues, organization
// filters and search, applied in one fixed order.
import { emptyMetadataEntry } from "../organization/metadata";
import type { ProjectMetadata } from "../shell/records";
import { compareTimes, toMillis } from "../shared/time";
import { shownMessage, shownName } from "../shared/shownName";
import { statusChips, type ProjectRow } from "./rows";

export type SortKey = "added" | "pushed" | "name" | "size" | "stars" | "health" | "language" | "favorite" | "local";
export type SortDirection = "asc" | "desc";

/// The sort menu, in its order.
export const sortOptions: readonly { key: SortKey; label: string; defaultDirection: SortDirection }[] = [
  { key: "added", label: "Recently added", defaultDirection: "desc" },
  { key: "pushed", label: "Last push", defaultDirection: "desc" },
  { key: "name", label: "Name", defaultDirection: "asc" },
  { key: "size", label: "Size", defaultDirection: "desc" },
  { key: "stars", label: "Stars", defaultDirection: "desc" },
  { key: "health", label: "Health", defaultDirection: "desc" },
  { key: "language", label: "Language", defaultDirection: "asc" },
  { key: "favorite", label: "Favorites first", defaultDirection: "desc" },
  { key: "local", label: "Local first", defaultDirection: "desc" },
];

export function defaultSortDirection(key: SortKey): SortDirection {
  return sortOptions.find((option) => option.key === key)?.defaultDirection ?? "desc";
}

export type WorkQueue = "all" | "setup" | "dirty" | "ahead" | "behind" | "no-upstream" | "git-problem" | "uncategorized";

export interface QueueCounts {
  setup: number;
  dirty: number;
  ahead: number;
  behind: number;
  noUpstream: number;
  gitProblem: number;
  uncategorized: number;
}

export type Visibility = "all" | "public" | "private";

export const UNCATEGORIZED = "__uncategorized__";
export const UNTAGGED = "__untagged__";
export const NO_ROLE = "__no_role__";
export const NO_PILLAR = "__no_pillar__";
/// In `priorities`, selects projects without a priority.
export const NO_PRIORITY = 0;

export interface MetadataFilters {
  categoryIds: string[];
  tagIds: string[];
  tagMode: "all" | "any";
  roleIds: string[];
  priorities: number[];
  pillarIds: string[];
}

export const emptyMetadataFilters: MetadataFilters = Object.freeze({
  categoryIds: [],
  tagIds: [],
  tagMode: "all",
  roleIds: [],
  priorities: [],
  pillarIds: [],
});

/// The parts of the table state that decide which rows show and in what order.
export interface TableFilterState {
  search: string;
  visibility: Visibility;
  showArchived: boolean;
  showForks: boolean;
  sort: SortKey;
  sortDirection: SortDirection;
  metadataFilters: MetadataFilters;
  actionFilter: WorkQueue;
}

export type EntriesById = ReadonlyMap<string, ProjectMetadata>;

/// Higher is worse: Git errors first, then detached heads, work behind, uncommitted changes, ...
export function healthScore(row: ProjectRow): number {
  const local = row.local;
  if (!local) return 0;
  const health = local.gitHealth;
  if (health) {
    if (health.error) return 100;
    if (health.detached) return 90;
    if (health.behind > 0) return 70 + Math.min(health.behind, 10);
    if (health.dirty) return 60;
    if (health.ahead > 0) return 50 + Math.min(health.ahead, 9);
    if (!health.upstream && !health.unborn) return 40;
    if (health.unborn) return 30;
  }
  return local.isGit ? 0 : 20;
}

/// A repository's size (GitHub gives kilobytes), else the local source size.
export function projectSizeBytes(row: ProjectRow): number {
  if (row.repo) return row.repo.diskUsage * 1024;
  return row.local?.sourceSizeBytes ?? 0;
}

// The same order as `localeCompare`, without setting up the comparison on every call of a sort.
const collator = new Intl.Collator();

function compareText(a: string, b: string): number {
  return collator.compare(a, b);
}

function byName(a: ProjectRow, b: ProjectRow): number {
  return compareText(a.name, b.name);
}

/// Ascending order of one sort key, before direction and tie-breaking.
function ascending(key: SortKey, a: ProjectRow, b: ProjectRow): number {
  switch (key) {
    case "added":
      return (toMillis(a.local?.discoveredAt) ?? 0) - (toMillis(b.local?.discoveredAt) ?? 0);
    case "pushed":
      return compareTimes(a.repo?.pushedAt, b.repo?.pushedAt);
    case "name":
      return byName(a, b);
    case "size":
      return projectSizeBytes(a) - projectSizeBytes(b);
    case "stars":
      return (a.repo?.stargazerCount ?? 0) - (b.repo?.stargazerCount ?? 0);
    case "health":
      return healthScore(a) - healthScore(b);
    case "language":
      return compareText(a.repo?.language ?? a.local?.language ?? "", b.repo?.language ?? b.local?.language ?? "");
    default:
      return 0;
  }
}

/// First the rows the predicate holds for, then the latest push, then the name.
function preferring(holds: (row: ProjectRow) => boolean, a: ProjectRow, b: ProjectRow): number {
  return (
    Number(holds(b)) - Number(holds(a)) || compareTimes(b.repo?.pushedAt, a.repo?.pushedAt) || byName(a, b)
  );
}

export function compareProjects(
  a: ProjectRow,
  b: ProjectRow,
  sort: SortKey,
  favoriteIds: ReadonlySet<string>,
  pinnedIds: ReadonlySet<string>,
  direction: SortDirection = defaultSortDirection(sort),
): number {
  const pinned = Number(pinnedIds.has(b.id)) - Number(pinnedIds.has(a.id));
  if (pinned !== 0) return pinned;
  if (sort === "favorite") return preferring((row) => favoriteIds.has(row.id), a, b);
  if (sort === "local") return preferring((row) => row.local !== null, a, b);
  const order = ascending(sort, a, b);
  return (direction === "desc" ? -order : order) || byName(a, b);
}

export function needsSetup(row: ProjectRow): boolean {
  return row.status === "no-git" || row.status === "no-remote" || row.local?.gitHealth?.unborn === true;
}

export function lacksUpstream(row: ProjectRow): boolean {
  const local = row.local;
  const health = local?.gitHealth;
  return (
    !!local &&
    local.isGit &&
    !!local.remote &&
    !!health &&
    !health.error &&
    !health.detached &&
    !health.unborn &&
    health.upstream === null
  );
}

export function hasGitProblem(row: ProjectRow): boolean {
  const health = row.local?.gitHealth;
  return !!health && (health.detached || !!health.error);
}

export function canInitializeGit(row: ProjectRow): boolean {
  return row.local !== null && !row.local.isGit;
}

/// Whether a row belongs to a work queue; without an organization entry it is not uncategorized.
export function matchesQueue(row: ProjectRow, entry: ProjectMetadata | undefined, queue: WorkQueue): boolean {
  const health = row.local?.gitHealth;
  switch (queue) {
    case "all":
      return true;
    case "setup":
      return needsSetup(row);
    case "dirty":
      return health?.dirty === true;
    case "ahead":
      return (health?.ahead ?? 0) > 0;
    case "behind":
      return (health?.behind ?? 0) > 0;
    case "no-upstream":
      return lacksUpstream(row);
    case "git-problem":
      return hasGitProblem(row);
    case "uncategorized":
      return entry !== undefined && entry.categoryId === null;
  }
}

const countedQueues: readonly [WorkQueue, keyof QueueCounts][] = [
  ["setup", "setup"],
  ["dirty", "dirty"],
  ["ahead", "ahead"],
  ["behind", "behind"],
  ["no-upstream", "noUpstream"],
  ["git-problem", "gitProblem"],
  ["uncategorized", "uncategorized"],
];

export function countQueues(rows: readonly ProjectRow[], entries: EntriesById): QueueCounts {
  const counts: QueueCounts = { setup: 0, dirty: 0, ahead: 0, behind: 0, noUpstream: 0, gitProblem: 0, uncategorized: 0 };
  // Plain index loops: this runs over every row as the first table is drawn, before the browser
  // has compiled it, where each iterator costs.
  for (let index = 0; index < rows.length; index += 1) {
    const row = rows[index];
    const entry = entries.get(row.id);
    for (let queue = 0; queue < countedQueues.length; queue += 1) {
      if (matchesQueue(row, entry, countedQueues[queue][0])) counts[countedQueues[queue][1]] += 1;
    }
  }
  return counts;
}

/// One filter list: empty passes; else the entry's value is listed, or it has none and the
/// list holds the marker for "none".
function matchesSingle(list: readonly string[], value: string | null, noneMarker: string): boolean {
  if (list.length === 0) return true;
  return value === null ? list.includes(noneMarker) : list.includes(value);
}

function matchesTags(filters: MetadataFilters, tagIds: readonly string[]): boolean {
  const list = filters.tagIds;
  if (list.length === 0) return true;
  if (list.includes(UNTAGGED) && tagIds.length === 0) return true;
  const wanted = list.filter((id) => id !== UNTAGGED);
  if (wanted.length === 0) return false;
  return filters.tagMode === "any" ? wanted.some((id) => tagIds.includes(id)) : wanted.every((id) => tagIds.includes(id));
}

function matchesPillars(list: readonly string[], pillarIds: readonly string[]): boolean {
  if (list.length === 0) return true;
  if (list.includes(NO_PILLAR) && pillarIds.length === 0) return true;
  return list.some((id) => id !== NO_PILLAR && pillarIds.includes(id));
}

export function matchesMetadataFilters(entry: ProjectMetadata, filters: MetadataFilters): boolean {
  return (
    matchesSingle(filters.categoryIds, entry.categoryId, UNCATEGORIZED) &&
    matchesTags(filters, entry.tagIds) &&
    matchesSingle(filters.roleIds, entry.roleId, NO_ROLE) &&
    (filters.priorities.length === 0 || filters.priorities.includes(entry.priority ?? NO_PRIORITY)) &&
    matchesPillars(filters.pillarIds, entry.pillarIds)
  );
}

/// Removes a present value; otherwise adds it (additive) or makes it the only value.
export function toggleFilterValue<T>(list: readonly T[], value: T, additive: boolean): T[] {
  if (list.includes(value)) return list.filter((item) => item !== value);
  return additive ? [...list, value] : [value];
}

export function toggleCategoryFilter(filters: MetadataFilters, id: string, additive = false): MetadataFilters {
  return { ...filters, categoryIds: toggleFilterValue(filters.categoryIds, id, additive) };
}

export function toggleTagFilter(filters: MetadataFilters, id: string, additive = false): MetadataFilters {
  return {
    ...filters,
    tagIds: toggleFilterValue(filters.tagIds, id, additive),
    tagMode: additive ? filters.tagMode : "all",
  };
}

export function countMetadataFilters(filters: MetadataFilters): number {
  return (
    filters.categoryIds.length +
    filters.tagIds.length +
    filters.roleIds.length +
    filters.priorities.length +
    filters.pillarIds.length
  );
}

/// The Git state in words the search box can match: "main origin/main dirty modified changes".
export function healthWords(row: ProjectRow): string {
  const health = row.local?.gitHealth;
  if (!health) return "";
  const parts = [
    health.branch ?? "",
    health.upstream ?? "",
    health.dirty ? "dirty modified changes" : "clean",
    health.ahead > 0 ? `ahead unpushed ${health.ahead}` : "",
    health.behind > 0 ? `behind ${health.behind}` : "",
    health.detached ? "detached head" : "",
    health.unborn ? "unborn no commits" : "",
    health.error ? `git error ${health.error}` : "",
  ];
  return parts
    .filter((part) => part !== "")
    .join(" ")
    .toLowerCase();
}

/// The texts of a row the search query is matched against, lower-cased. `organizationWords` is
/// `metadataSearchWords` of the current store, matched joined by single spaces. A text from
/// outside is matched as it is written and as the page shows it, hidden characters escaped, so a
/// name is found by typing what is shown; the organization words are shown one by one, so the
/// spaces that join them are never escaped as a name's would be.
export function searchTexts(
  row: ProjectRow,
  entry: ProjectMetadata,
  organizationWords: (entry: ProjectMetadata) => readonly string[],
): string[] {
  const texts = [
    row.name,
    row.local?.folder ?? "",
    row.repo?.description ?? "",
    row.local?.remote ?? "",
    statusChips[row.status].label,
    healthWords(row),
  ];
  const words = organizationWords(entry);
  const shown = [
    ...texts.flatMap((text) => [shownName(text), shownMessage(text)]),
    words.map(shownName).join(" "),
    words.map(shownMessage).join(" "),
  ];
  const written = [...texts, words.join(" ")];
  return [...written, ...new Set(shown.filter((form) => !written.includes(form)))].map((text) => text.toLowerCase());
}

function matchesVisibility(row: ProjectRow, visibility: Visibility): boolean {
  if (visibility === "all") return true;
  if (!row.repo) return false;
  return visibility === "private" ? row.repo.isPrivate : !row.repo.isPrivate;
}

/// The rows the table shows, in order: visibility, archived, forks, work queue, organization
/// filters, search, then sorting.
export function filterAndSortRows(
  rows: readonly ProjectRow[],
  state: TableFilterState,
  entries: EntriesById,
  textsById: ReadonlyMap<string, readonly string[]>,
  favoriteIds: ReadonlySet<string>,
  pinnedIds: ReadonlySet<string>,
): ProjectRow[] {
  const query = state.search.trim().toLowerCase();
  return rows
    .filter((row) => {
      const entry = entries.get(row.id);
      return (
        matchesVisibility(row, state.visibility) &&
        (state.showArchived || !row.repo?.isArchived) &&
        (state.showForks || !row.repo?.isFork) &&
        matchesQueue(row, entry, state.actionFilter) &&
        matchesMetadataFilters(entry ?? emptyMetadataEntry, state.metadataFilters) &&
        (query === "" || (textsById.get(row.id) ?? []).some((text) => text.includes(query)))
      );
    })
    .sort((a, b) => compareProjects(a, b, state.sort, favoriteIds, pinnedIds, state.sortDirection));
}
