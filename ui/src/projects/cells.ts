// What each cell of the projects table shows for a row: texts, chips, tooltips and which controls
// are enabled. The components only draw these.
import type { LocalProjectRequest, MetadataDefinition, MetadataStore, ProjectMetadata, ProjectProtection } from "../shell/records";
import { formatBytes, formatKilobytes, relativeTime } from "../shared/format";
import { toMillis } from "../shared/time";
import { sortDefinitions } from "../organization/metadata";
import type { MetadataFilters } from "./tableModel";
import { lacksUpstream } from "./tableModel";
import type { ChipColor, ProjectRow } from "./rows";
import { CATALOG_LOADING_TOOLTIP } from "./bulkActions";
import { shownMessage, shownName } from "../shared/shownName";
import { localActionReason, SCAN_PENDING_REASON, WORK_RUNNING_REASON } from "../shared/unavailable";

export const DEFAULT_LANGUAGE_COLOR = "#757575";

/// Two local projects are the same when the root is equal and the folder equal ignoring case.
export const sameLocalProject = (a: LocalProjectRequest | null | undefined, b: LocalProjectRequest | null | undefined) =>
  !!a && !!b && a.rootId === b.rootId && a.folder.toLowerCase() === b.folder.toLowerCase();

export function languageCell(row: ProjectRow): { name: string; color: string } | null {
  const name = row.repo?.language || row.local?.language;
  if (!name) return null;
  return { name: shownMessage(name), color: row.repo?.languageColor || row.local?.languageColor || DEFAULT_LANGUAGE_COLOR };
}

export function sizeCell(row: ProjectRow): { text: string; tooltip: string | null } | null {
  if (row.repo) return { text: formatKilobytes(row.repo.diskUsage ?? 0), tooltip: null };
  if (!row.local) return null;
  const incomplete = row.local.sizeIncomplete;
  return {
    text: `${incomplete ? "~" : ""}${formatBytes(row.local.sourceSizeBytes)}`,
    tooltip: incomplete
      ? "Partial local project footprint; the bounded scan reached its time or entry limit"
      : "Local project footprint, excluding generated dependency and build directories",
  };
}

export function starsCell(row: ProjectRow): number | null {
  return row.repo && row.repo.stargazerCount > 0 ? row.repo.stargazerCount : null;
}

export function addedCell(row: ProjectRow, now: number): { text: string; tooltip: string } | null {
  const ms = toMillis(row.local?.discoveredAt);
  const date = ms === null ? null : new Date(ms);
  if (!date || Number.isNaN(date.getTime())) return null;
  const source =
    row.local!.discoverySource === "folder-created"
      ? "Folder creation date used as the initial Quillbox tracking baseline"
      : "First detected by Quillbox in a monitored folder";
  return { text: relativeTime(ms, now), tooltip: `${source}: ${localDateTime(date)}` };
}

// The date and time as `toLocaleString` writes them, with one formatter for every row: that call
// builds a new one each time, and rows are drawn by the dozen.
let dateTimeFormat: Intl.DateTimeFormat | null = null;
function localDateTime(date: Date): string {
  dateTimeFormat ??= new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" });
  return dateTimeFormat.format(date);
}

export function pushedCell(row: ProjectRow, now: number): string | null {
  return row.repo ? relativeTime(row.repo.pushedAt, now) : null;
}

/// The project cell's second line: root label, then the description or else the remote.
export function projectCaption(row: ProjectRow): string {
  const parts: (string | null | undefined)[] = [row.local && shownName(row.local.rootLabel)];
  if (row.repo && row.repo.description !== null) parts.push(row.repo.description && shownMessage(row.repo.description));
  else parts.push(row.local?.remote && shownName(row.local.remote));
  return parts.filter((part): part is string => !!part).join(" · ");
}

export interface HealthChip {
  label: string;
  color: ChipColor;
  tooltip: string | null;
}

export type HealthView =
  | { kind: "none" }
  | { kind: "unavailable" }
  | { kind: "error"; message: string }
  | { kind: "health"; branch: string; detached: boolean; branchTooltip: string; chips: HealthChip[] };

const commits = (n: number) => `${n} commit${n === 1 ? "" : "s"}`;

export function healthView(row: ProjectRow): HealthView {
  if (!row.local || !row.local.isGit) return { kind: "none" };
  const health = row.local.gitHealth;
  if (!health) return { kind: "unavailable" };
  if (health.error) return { kind: "error", message: health.error };
  const chips: HealthChip[] = [];
  if (health.unborn) chips.push({ label: "no commits", color: "warning", tooltip: null });
  if (health.dirty) chips.push({ label: "dirty", color: "warning", tooltip: null });
  if (health.ahead > 0)
    chips.push({ label: `↑${health.ahead}`, color: "info", tooltip: `${health.ahead} unpushed commit${health.ahead === 1 ? "" : "s"}` });
  if (health.behind > 0)
    chips.push({ label: `↓${health.behind}`, color: "error", tooltip: `${commits(health.behind)} behind the cached upstream` });
  if (lacksUpstream(row))
    chips.push({ label: "no upstream", color: "default", tooltip: "The current branch has no configured upstream" });
  return {
    kind: "health",
    branch: health.detached ? "detached" : health.branch ? shownName(health.branch) : "unknown",
    detached: health.detached,
    branchTooltip: health.upstream ? `Upstream: ${shownName(health.upstream)}` : "Current local branch",
    chips,
  };
}

export interface FilterChip {
  id: string;
  label: string;
  color: string;
  active: boolean;
  /// The chip's background: a strong tint while its filter is active; an inactive category keeps a
  /// faint tint, an inactive tag none.
  fill: string;
  tooltip: string;
  ariaLabel: string;
}

interface DefinitionIndex {
  byId: ReadonlyMap<string, MetadataDefinition>;
  /// Each definition's place in display order.
  rank: ReadonlyMap<string, number>;
}

// A store's lists are replaced, never changed in place, so an index made for a list stays true.
const indexes = new WeakMap<readonly MetadataDefinition[], DefinitionIndex>();

/// `list` indexed by id and display order, made once per list: every drawn row looks its labels up.
function definitionIndex(list: readonly MetadataDefinition[]): DefinitionIndex {
  let index = indexes.get(list);
  if (!index) {
    const byId = new Map<string, MetadataDefinition>();
    for (const definition of list) if (!byId.has(definition.id)) byId.set(definition.id, definition);
    const rank = new Map<string, number>();
    sortDefinitions(list).forEach((definition, place) => {
      if (!rank.has(definition.id)) rank.set(definition.id, place);
    });
    index = { byId, rank };
    indexes.set(list, index);
  }
  return index;
}

/// The category chip and up to two tag chips of a row, plus the number of tags left out.
export function organizationChips(
  entry: ProjectMetadata,
  store: MetadataStore,
  filters: MetadataFilters,
  additiveHint: string,
): { category: FilterChip | null; tags: FilterChip[]; moreTags: number } {
  const chip = (kind: "category" | "tag", definition: MetadataDefinition, active: boolean): FilterChip => {
    const label = shownName(definition.label);
    return {
      id: definition.id,
      label,
      color: definition.color,
      active,
      fill: active ? `${definition.color}40` : kind === "category" ? `${definition.color}18` : "transparent",
      tooltip: active
        ? `${kind === "category" ? "Category" : "Tag"} ${label} is active. Click to remove it.`
        : `Filter only ${label}. ${additiveHint}.`,
      ariaLabel: active
        ? `Remove active ${kind} filter ${label}`
        : `Filter projects by ${kind} ${label}`,
    };
  };
  const categoryDefinition = entry.categoryId ? definitionIndex(store.categories).byId.get(entry.categoryId) : undefined;
  const category = categoryDefinition
    ? chip("category", categoryDefinition, filters.categoryIds.includes(categoryDefinition.id))
    : null;
  const { byId, rank } = definitionIndex(store.tags);
  const tagDefinitions = [...new Set(entry.tagIds)]
    .flatMap((id) => byId.get(id) ?? [])
    .sort((a, b) => rank.get(a.id)! - rank.get(b.id)!);
  const tags = tagDefinitions.slice(0, 2).map((definition) => chip("tag", definition, filters.tagIds.includes(definition.id)));
  return { category, tags, moreTags: Math.max(0, entry.tagIds.length - 2) };
}

/// Why the organization cannot be edited now; null while it can.
export function metadataLockReason(metadataReady: boolean, metadataReadOnly: boolean, metadataSaving = false): string | null {
  if (!metadataReady) return "Project metadata is unavailable";
  if (metadataReadOnly) return "Portfolio data is read-only until cloud metadata returns";
  if (metadataSaving) return "Wait for project metadata to finish saving";
  return null;
}

/// The organization button's tooltip: why it is unavailable, else a summary of the entry.
export function metadataTooltip(
  entry: ProjectMetadata,
  store: MetadataStore,
  metadataReady: boolean,
  metadataReadOnly: boolean,
): string {
  const locked = metadataLockReason(metadataReady, metadataReadOnly);
  if (locked !== null) return locked;
  const found = (list: MetadataDefinition[], id: string | null) => (id ? definitionIndex(list).byId.get(id)?.label : undefined);
  const label = (list: MetadataDefinition[], id: string | null) => {
    const text = found(list, id);
    return text ? shownName(text) : undefined;
  };
  const labels = (list: MetadataDefinition[], ids: string[]) =>
    ids.map((id) => label(list, id)).filter((text): text is string => !!text).join(", ");
  const tags = labels(store.tags, entry.tagIds);
  const pillars = labels(store.pillars, entry.pillarIds);
  const parts = [
    label(store.categories, entry.categoryId),
    label(store.roles, entry.roleId),
    entry.priority ? `Priority ${entry.priority}` : undefined,
    tags ? `Tags: ${tags}` : undefined,
    pillars ? `Pillars: ${pillars}` : undefined,
  ].filter((part): part is string => !!part);
  return parts.length > 0 ? parts.join(" • ") : "Add category, tags, role, priority, and pillars";
}

export const protectedChipTooltip = (protection: ProjectProtection) =>
  (protection.reason && shownMessage(protection.reason)) || "Protected from local Trash and GitHub deletion";

export interface ButtonState {
  enabled: boolean;
  tooltip: string;
}

/// The row's Trash or GitHub delete button; both are blocked by a protection of either kind.
export function destructiveButton(
  catalogBusy: boolean,
  protection: ProjectProtection | null,
  otherwiseBlocked: boolean,
  unprotectedTooltip: string,
): ButtonState {
  return {
    enabled: !catalogBusy && !protection && !otherwiseBlocked,
    tooltip: catalogBusy
      ? CATALOG_LOADING_TOOLTIP
      : protection
        ? protection.reason
          ? `Protected: ${shownMessage(protection.reason)}`
          : "Protected from destructive actions"
        : unprotectedTooltip,
  };
}

/// The checkout button of a repository-only row: why it waits, first what no waiting mends.
export function checkoutButton(name: string, blocked: boolean, ready: boolean, busy: boolean): ButtonState {
  const reason = blocked ? `Cannot check out ${name}: a different local project already uses that folder name` : localActionReason(ready, busy);
  return { enabled: reason === null, tooltip: reason ?? `Check out ${name} locally` };
}

/// A local row's button that waits for a finished scan and for no batch or scan running: its
/// tooltip says why it waits, else what it does.
export function localButton(ready: boolean, busy: boolean, tooltip: string): ButtonState {
  const reason = localActionReason(ready, busy);
  return { enabled: reason === null, tooltip: reason ?? tooltip };
}

/// A repository's button, which waits while the repositories load or work on them runs: its
/// tooltip says so, as the bulk bar's, else what it does.
export function repositoryButton(busy: boolean, tooltip: string): ButtonState {
  return { enabled: !busy, tooltip: busy ? WORK_RUNNING_REASON : tooltip };
}

/// The editor button of a local row.
export function vscodeButton(
  local: LocalProjectRequest,
  vscodeAvailable: boolean | null,
  localActionsReady: boolean,
  vscodeLaunchProject: LocalProjectRequest | null,
): ButtonState & { spinning: boolean } {
  const spinning = sameLocalProject(vscodeLaunchProject, local);
  const enabled = localActionsReady && vscodeAvailable === true && !vscodeLaunchProject;
  let tooltip: string;
  if (vscodeAvailable === null) tooltip = "Checking for Visual Studio Code";
  else if (!vscodeAvailable) tooltip = "Visual Studio Code is not installed";
  else if (!localActionsReady) tooltip = SCAN_PENDING_REASON;
  else if (vscodeLaunchProject && !spinning) tooltip = "Another Visual Studio Code launch is in progress";
  else tooltip = `Open ${shownName(local.folder)} in Visual Studio Code`;
  return { enabled, tooltip, spinning };
}
