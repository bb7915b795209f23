// What the organization filter controls show: per-option counts over the table's entries, the
// summary of a closed select, and the chips of the active filter.
import {
  NO_PILLAR,
  NO_PRIORITY,
  NO_ROLE,
  UNCATEGORIZED,
  UNTAGGED,
  type MetadataFilters,
} from "../projects/tableModel";
import type { MetadataStore, ProjectMetadata } from "../shell/records";
import { definitionsById, type TaxonomyKind } from "./metadata";
import { shownName } from "../shared/shownName";

export interface FilterCounts {
  categories: Map<string, number>;
  tags: Map<string, number>;
  roles: Map<string, number>;
  pillars: Map<string, number>;
  /// Keyed by priority, 0 for entries without one.
  priorities: Map<number, number>;
}

function bump<K>(counts: Map<K, number>, key: K): void {
  counts.set(key, (counts.get(key) ?? 0) + 1);
}

/// How many entries each option would match; the markers count entries without a value.
export function filterCounts(entries: readonly ProjectMetadata[]): FilterCounts {
  const counts: FilterCounts = {
    categories: new Map(),
    tags: new Map(),
    roles: new Map(),
    pillars: new Map(),
    priorities: new Map(),
  };
  for (const entry of entries) {
    bump(counts.categories, entry.categoryId ?? UNCATEGORIZED);
    bump(counts.roles, entry.roleId ?? NO_ROLE);
    bump(counts.priorities, entry.priority ?? NO_PRIORITY);
    if (entry.tagIds.length === 0) bump(counts.tags, UNTAGGED);
    for (const id of new Set(entry.tagIds)) bump(counts.tags, id);
    if (entry.pillarIds.length === 0) bump(counts.pillars, NO_PILLAR);
    for (const id of new Set(entry.pillarIds)) bump(counts.pillars, id);
  }
  return counts;
}

export type FilterListKey = "categoryIds" | "tagIds" | "roleIds" | "pillarIds";

/// The filter lists with their definitions, marker and chip prefix, in display order.
export const filterLists: readonly {
  key: FilterListKey;
  kind: TaxonomyKind;
  heading: string;
  marker: string;
  markerLabel: string;
  chipPrefix: string;
}[] = [
  { key: "categoryIds", kind: "categories", heading: "Categories", marker: UNCATEGORIZED, markerLabel: "Uncategorized", chipPrefix: "Category" },
  { key: "tagIds", kind: "tags", heading: "Tags", marker: UNTAGGED, markerLabel: "Untagged", chipPrefix: "Tag" },
  { key: "roleIds", kind: "roles", heading: "Roles", marker: NO_ROLE, markerLabel: "No role", chipPrefix: "Role" },
  { key: "pillarIds", kind: "pillars", heading: "Pillars", marker: NO_PILLAR, markerLabel: "No pillar", chipPrefix: "Pillar" },
];

export function priorityLabel(priority: number): string {
  return priority === NO_PRIORITY ? "No priority" : `Priority ${priority}`;
}

/// What a closed select shows: up to two labels, else the count.
export function selectSummary(labels: readonly string[]): string {
  return labels.length > 2 ? `${labels.length} selected` : labels.join(", ");
}

export interface FilterChip {
  key: string;
  label: string;
  /// The definition's colour, for chips of defined labels.
  color: string | null;
  without: MetadataFilters;
}

/// One chip per selected value: categories, tags, roles, priorities, pillars, each in list order.
export function activeFilterChips(filters: MetadataFilters, store: MetadataStore): FilterChip[] {
  const chips: FilterChip[] = [];
  const listChips = (index: number) => {
    const { key, kind, marker, markerLabel, chipPrefix } = filterLists[index];
    const byId = definitionsById(store[kind]);
    for (const id of filters[key]) {
      const definition = byId.get(id);
      chips.push({
        key: `${key}:${id}`,
        label: `${chipPrefix}: ${id === marker ? markerLabel : shownName(definition?.label ?? id)}`,
        color: definition?.color ?? null,
        without: { ...filters, [key]: filters[key].filter((value) => value !== id) },
      });
    }
  };
  listChips(0);
  listChips(1);
  listChips(2);
  for (const priority of filters.priorities) {
    chips.push({
      key: `priorities:${priority}`,
      label: priorityLabel(priority),
      color: null,
      without: { ...filters, priorities: filters.priorities.filter((value) => value !== priority) },
    });
  }
  listChips(3);
  return chips;
}
