// Read-only summaries of the portfolio, computed from what the root already holds.
import { knownActivityLabel } from "../actions/activityHistory";
import { findMetadataEntry } from "../organization/metadata";
import { resourceKindLabels } from "../organization/resources";
import { emptyCatalog, protectionForRow, type ProjectRow } from "../projects/rows";
import { hasGitProblem, lacksUpstream, projectSizeBytes } from "../projects/tableModel";
import type { MetadataDefinition, MetadataStore, ProjectCatalog } from "../shell/records";
import { toMillis } from "../shared/time";
import { shownMessage, shownName } from "../shared/shownName";

export const chartPalette = ["#3987e5", "#199e70", "#c98500", "#9085e9", "#e66767", "#d95926", "#db61a2", "#2fb8ac"] as const;
export const otherGrey = "#6e7681";

export interface StatSlice {
  id: string;
  label: string;
  value: number;
  color: string;
}

export interface SliceDefinition {
  id: string;
  label: string;
  color: string;
}

export type LabelMap = ReadonlyMap<string, { label: string; color: string }>;

export interface RankedProject {
  name: string;
  value: number;
  detail: string | null;
}

export interface PortfolioStatistics {
  totalProjects: number;
  localProjects: number;
  githubProjects: number;
  matchedProjects: number;
  needsAttention: number;
  totalFootprintBytes: number;
  footprintIncomplete: boolean;
  stars: number;
  favorites: number;
  pinned: number;
  protectedProjects: number;
  recentActivity: number;
  resourceProjects: number;
  resourceCount: number;
  status: StatSlice[];
  visibility: StatSlice[];
  matching: StatSlice[];
  gitSignals: StatSlice[];
  languages: StatSlice[];
  workspaces: StatSlice[];
  categories: StatSlice[];
  roles: StatSlice[];
  priorities: StatSlice[];
  pillars: StatSlice[];
  tags: StatSlice[];
  activityActions: StatSlice[];
  metadataCoverage: StatSlice[];
  resourceKinds: StatSlice[];
  resourceProviders: StatSlice[];
  resourceEnvironments: StatSlice[];
  resourceSources: StatSlice[];
  largestProjects: RankedProject[];
  mostStarred: RankedProject[];
  recentlyPushed: RankedProject[];
}

export const statusSlices: readonly SliceDefinition[] = [
  { id: "local-github", label: "Local + GitHub", color: "#199e70" },
  { id: "github-only", label: "GitHub only", color: "#9085e9" },
  { id: "no-git", label: "Local · no Git", color: "#e66767" },
  { id: "no-remote", label: "Local · no remote", color: "#c98500" },
  { id: "other-remote", label: "Local · other remote", color: "#3987e5" },
  { id: "unknown", label: "Local status unknown", color: otherGrey },
];
export const visibilitySlices: readonly SliceDefinition[] = [
  { id: "private", label: "Private", color: "#9085e9" },
  { id: "public", label: "Public", color: "#3987e5" },
];
export const matchingSlices: readonly SliceDefinition[] = [
  { id: "explicit", label: "Explicit link", color: "#9085e9" },
  { id: "remote", label: "Git remote", color: "#199e70" },
  { id: "folder-name", label: "Folder name", color: "#3987e5" },
  { id: "not-matched", label: "Not matched", color: otherGrey },
];
export const gitSignalSlices: readonly SliceDefinition[] = [
  { id: "healthy", label: "Healthy", color: "#199e70" },
  { id: "dirty", label: "Uncommitted changes", color: "#c98500" },
  { id: "ahead", label: "Unpushed commits", color: "#3987e5" },
  { id: "behind", label: "Behind upstream", color: "#9085e9" },
  { id: "no-upstream", label: "No upstream", color: "#d95926" },
  { id: "problem", label: "Git problem", color: "#e66767" },
];
export const metadataCoverageSlices: readonly SliceDefinition[] = [
  { id: "category", label: "Categorized", color: "#3987e5" },
  { id: "role", label: "Portfolio role", color: "#9085e9" },
  { id: "priority", label: "Prioritized", color: "#c98500" },
  { id: "pillars", label: "Has pillars", color: "#199e70" },
  { id: "notes", label: "Has notes", color: "#db61a2" },
  { id: "resources", label: "Has resources", color: "#2fb8ac" },
];
export const resourceEnvironmentSlices: readonly SliceDefinition[] = [
  { id: "production", label: "Production", color: "#199e70" },
  { id: "staging", label: "Staging", color: "#c98500" },
  { id: "development", label: "Development", color: "#3987e5" },
  { id: "unspecified", label: "Environment not specified", color: otherGrey },
];
export const resourceSourceSlices: readonly SliceDefinition[] = [
  { id: "manual", label: "Manual", color: "#3987e5" },
  { id: "github", label: "GitHub", color: "#9085e9" },
  { id: "detected", label: "Detected", color: "#2fb8ac" },
];

const priorityLabels: LabelMap = new Map([
  ["1", { label: "Priority 1", color: "#e66767" }],
  ["2", { label: "Priority 2", color: "#d95926" }],
  ["3", { label: "Priority 3", color: "#c98500" }],
  ["4", { label: "Priority 4", color: "#3987e5" }],
  ["5", { label: "Priority 5", color: "#9085e9" }],
  ["none", { label: "No priority", color: otherGrey }],
]);

const resourceKindMap: LabelMap = new Map(
  resourceKindLabels.map(({ kind, label }, index) => [kind, { label, color: chartPalette[index % 8] }]),
);

const providerLabels: LabelMap = new Map([["unspecified", { label: "Provider not specified", color: otherGrey }]]);

/// Activity entries at or after this age count as recent: 720 hours.
export const RECENT_ACTIVITY_MS = 720 * 3600 * 1000;
const RANKING_SIZE = 7;

export function sharePercent(value: number, total: number): number {
  return total === 0 ? 0 : Math.floor((value / total) * 100 + 0.5);
}

export function fixedSlices(counts: ReadonlyMap<string, number>, definitions: readonly SliceDefinition[]): StatSlice[] {
  return definitions
    .map((definition) => ({ ...definition, value: counts.get(definition.id) ?? 0 }))
    .filter((slice) => slice.value > 0);
}

export function topDistribution(counts: ReadonlyMap<string, number>, limit = 8, labels: LabelMap = new Map()): StatSlice[] {
  const ordered = [...counts].filter(([, value]) => value > 0).sort(([a, x], [b, y]) => y - x || a.localeCompare(b));
  const slices: StatSlice[] = ordered.slice(0, limit).map(([id, value], index) => {
    const known = labels.get(id);
    return { id, value, label: shownName(known?.label ?? id), color: known?.color ?? chartPalette[index % 8] };
  });
  const rest = ordered.slice(limit).reduce((sum, [, value]) => sum + value, 0);
  if (rest > 0) slices.push({ id: "other", label: "Other", value: rest, color: otherGrey });
  return slices;
}

/// The language a row counts under: the repository's, else the local project's.
export function rowLanguage(row: ProjectRow): string {
  return row.repo?.language ?? row.local?.language ?? "No language";
}

export function needsAttention(row: ProjectRow): boolean {
  return row.status === "no-git" || row.status === "no-remote" || row.status === "other-remote";
}

/// The portfolio's size; incomplete once a local-only project's size walk stopped early.
export function portfolioFootprint(rows: readonly ProjectRow[]): { bytes: number; incomplete: boolean } {
  let bytes = 0;
  let incomplete = false;
  for (const row of rows) {
    bytes += projectSizeBytes(row);
    if (row.local && !row.repo && row.local.sizeIncomplete) incomplete = true;
  }
  return { bytes, incomplete };
}

class Counter {
  readonly counts = new Map<string, number>();
  add(id: string, amount = 1): void {
    this.counts.set(id, (this.counts.get(id) ?? 0) + amount);
  }
}

function definitionLabels(list: readonly MetadataDefinition[], extra?: [string, string]): LabelMap {
  const map = new Map(list.map((definition) => [definition.id, { label: definition.label, color: definition.color }]));
  if (extra) map.set(extra[0], { label: extra[1], color: otherGrey });
  return map;
}

function ranking(entries: RankedProject[]): RankedProject[] {
  return entries.sort((a, b) => b.value - a.value || a.name.localeCompare(b.name)).slice(0, RANKING_SIZE);
}

/// Completed actions in the 30 days before `now`.
export function countRecentActivity(catalog: ProjectCatalog, now: number): number {
  let count = 0;
  for (const entry of catalog.activity) {
    const time = toMillis(entry.timestamp);
    if (time !== null && time >= now - RECENT_ACTIVITY_MS) count += 1;
  }
  return count;
}

export function computeStatistics(
  rows: readonly ProjectRow[],
  store: MetadataStore,
  catalog: ProjectCatalog = emptyCatalog,
  login = "",
  favoriteIds: ReadonlySet<string> = new Set(),
  pinnedIds: ReadonlySet<string> = new Set(),
  now: number = Date.now(),
): PortfolioStatistics {
  const names = ["status", "visibility", "matching", "gitSignals", "languages", "workspaces", "categories", "roles",
    "priorities", "pillars", "tags", "coverage", "kinds", "providers", "environments", "sources"] as const;
  const c = Object.fromEntries(names.map((name) => [name, new Counter()])) as Record<(typeof names)[number], Counter>;
  let localProjects = 0;
  let githubProjects = 0;
  let matchedProjects = 0;
  let attention = 0;
  let stars = 0;
  let protectedProjects = 0;
  let resourceProjects = 0;
  let resourceCount = 0;

  for (const row of rows) {
    c.status.add(row.status);
    if (row.local) {
      localProjects += 1;
      c.workspaces.add(row.local.rootLabel);
    }
    if (row.repo) {
      githubProjects += 1;
      stars += row.repo.stargazerCount;
      c.visibility.add(row.repo.isPrivate ? "private" : "public");
    }
    if (row.local && row.repo) matchedProjects += 1;
    if (needsAttention(row)) attention += 1;
    c.languages.add(rowLanguage(row));
    c.matching.add(row.matchProvenance ?? "not-matched");
    if (protectionForRow(catalog, login, row)) protectedProjects += 1;

    const health = row.local?.gitHealth;
    if (health) {
      const signals = [
        health.dirty && "dirty",
        health.ahead > 0 && "ahead",
        health.behind > 0 && "behind",
        lacksUpstream(row) && "no-upstream",
        hasGitProblem(row) && "problem",
      ].filter((signal): signal is string => signal !== false);
      for (const signal of signals.length > 0 ? signals : ["healthy"]) c.gitSignals.add(signal);
    }

    const entry = findMetadataEntry(store, login, row);
    c.categories.add(entry.categoryId ?? "uncategorized");
    if (entry.categoryId) c.coverage.add("category");
    c.roles.add(entry.roleId ?? "no-role");
    if (entry.roleId) c.coverage.add("role");
    c.priorities.add(entry.priority === null ? "none" : String(entry.priority));
    if (entry.priority !== null) c.coverage.add("priority");
    if (entry.pillarIds.length > 0) c.coverage.add("pillars");
    for (const id of new Set(entry.pillarIds)) c.pillars.add(id);
    for (const id of new Set(entry.tagIds)) c.tags.add(id);
    if (entry.notes.trim() !== "") c.coverage.add("notes");
    if (entry.resources.length > 0) {
      c.coverage.add("resources");
      resourceProjects += 1;
    }
    resourceCount += entry.resources.length;
    for (const resource of entry.resources) {
      c.kinds.add(resource.kind);
      c.providers.add(resource.provider.trim() || "unspecified");
      c.environments.add(resource.environment ?? "unspecified");
      c.sources.add(resource.source);
    }
  }

  const actions = new Counter();
  for (const entry of catalog.activity) actions.add(entry.action);
  const recentActivity = countRecentActivity(catalog, now);
  // Colours follow the order in which actions first occur, so they stay put as counts change.
  const actionLabels: LabelMap = new Map(
    [...actions.counts.keys()].map((action, index) => [
      action,
      { label: knownActivityLabel(action) ?? action.replaceAll("-", " "), color: chartPalette[index % 8] },
    ]),
  );

  const footprint = portfolioFootprint(rows);
  return {
    totalProjects: rows.length,
    localProjects,
    githubProjects,
    matchedProjects,
    needsAttention: attention,
    totalFootprintBytes: footprint.bytes,
    footprintIncomplete: footprint.incomplete,
    stars,
    favorites: rows.filter((row) => favoriteIds.has(row.id)).length,
    pinned: rows.filter((row) => pinnedIds.has(row.id)).length,
    protectedProjects,
    recentActivity,
    resourceProjects,
    resourceCount,
    status: fixedSlices(c.status.counts, statusSlices),
    visibility: fixedSlices(c.visibility.counts, visibilitySlices),
    matching: fixedSlices(c.matching.counts, matchingSlices),
    gitSignals: fixedSlices(c.gitSignals.counts, gitSignalSlices),
    languages: topDistribution(c.languages.counts, 8),
    workspaces: topDistribution(c.workspaces.counts, 8),
    categories: topDistribution(c.categories.counts, 8, definitionLabels(store.categories, ["uncategorized", "Uncategorized"])),
    roles: topDistribution(c.roles.counts, 8, definitionLabels(store.roles, ["no-role", "No role"])),
    priorities: topDistribution(c.priorities.counts, 6, priorityLabels),
    pillars: topDistribution(c.pillars.counts, 8, definitionLabels(store.pillars)),
    tags: topDistribution(c.tags.counts, 8, definitionLabels(store.tags)),
    activityActions: topDistribution(actions.counts, 8, actionLabels),
    metadataCoverage: fixedSlices(c.coverage.counts, metadataCoverageSlices),
    resourceKinds: topDistribution(c.kinds.counts, 12, resourceKindMap),
    resourceProviders: topDistribution(c.providers.counts, 10, providerLabels),
    resourceEnvironments: fixedSlices(c.environments.counts, resourceEnvironmentSlices),
    resourceSources: fixedSlices(c.sources.counts, resourceSourceSlices),
    largestProjects: ranking(
      rows
        .filter((row) => projectSizeBytes(row) > 0)
        .map((row) => ({
          name: row.name,
          value: projectSizeBytes(row),
          detail: row.local ? shownName(row.local.rootLabel) : row.repo ? "GitHub" : null,
        })),
    ),
    mostStarred: ranking(
      rows
        .filter((row) => row.repo !== null && row.repo.stargazerCount > 0)
        .map((row) => ({ name: row.name, value: row.repo!.stargazerCount, detail: row.repo!.language && shownMessage(row.repo!.language) })),
    ),
    recentlyPushed: ranking(
      rows.flatMap((row) => {
        const pushed = row.repo ? toMillis(row.repo.pushedAt) : null;
        return pushed === null ? [] : [{ name: row.name, value: pushed, detail: row.repo!.language && shownMessage(row.repo!.language) }];
      }),
    ),
  };
}

export interface StripCounts {
  projects: number;
  local: number;
  github: number;
  needsAttention: number;
  privateRepos: number;
  publicRepos: number;
  archived: number;
  forks: number;
  footprintBytes: number;
  footprintIncomplete: boolean;
  stars: number;
}

export function stripCounts(rows: readonly ProjectRow[]): StripCounts {
  const repos = rows.flatMap((row) => (row.repo ? [row.repo] : []));
  const privateRepos = repos.filter((repo) => repo.isPrivate).length;
  const footprint = portfolioFootprint(rows);
  return {
    projects: rows.length,
    local: rows.filter((row) => row.local !== null).length,
    github: repos.length,
    needsAttention: rows.filter(needsAttention).length,
    privateRepos,
    publicRepos: repos.length - privateRepos,
    archived: repos.filter((repo) => repo.isArchived).length,
    forks: repos.filter((repo) => repo.isFork).length,
    footprintBytes: footprint.bytes,
    footprintIncomplete: footprint.incomplete,
    stars: repos.reduce((sum, repo) => sum + repo.stargazerCount, 0),
  };
}

export interface LanguageSegment {
  name: string;
  count: number;
  color: string;
}

const segmentColors: readonly string[] = chartPalette.slice(0, 6);

export function languageSegments(rows: readonly ProjectRow[]): LanguageSegment[] {
  const counts = new Counter();
  for (const row of rows) counts.add(rowLanguage(row));
  // A stable sort keeps equal counts in the order the languages first occur.
  const ordered = [...counts.counts].sort(([, a], [, b]) => b - a);
  const segments = ordered
    .slice(0, segmentColors.length)
    .map(([name, count], index) => ({ name: shownMessage(name), count, color: segmentColors[index] }));
  const rest = ordered.slice(segmentColors.length).reduce((sum, [, count]) => sum + count, 0);
  if (rest > 0) segments.push({ name: "Other", count: rest, color: otherGrey });
  return segments;
}
