// Editing the label definitions themselves: removing one everywhere, naming new ones, and the
// checks that must pass before the definitions are saved.
import type { MetadataStore } from "../shell/records";
import { createLabel, taxonomyKinds, type TaxonomyKind } from "./metadata";

const SIX_DIGIT_COLOR = /^#[0-9a-fA-F]{6}$/;

/// A copy of the store without the definition, and without it in any project entry.
export function removeDefinition(store: MetadataStore, kind: TaxonomyKind, id: string): MetadataStore {
  const projects = Object.fromEntries(
    Object.entries(store.projects).map(([key, entry]) => {
      const changed = { ...entry };
      if (kind === "categories" && entry.categoryId === id) changed.categoryId = null;
      if (kind === "roles" && entry.roleId === id) changed.roleId = null;
      if (kind === "tags") changed.tagIds = entry.tagIds.filter((tagId) => tagId !== id);
      if (kind === "pillars") changed.pillarIds = entry.pillarIds.filter((pillarId) => pillarId !== id);
      return [key, changed];
    }),
  );
  return { ...store, [kind]: store[kind].filter((definition) => definition.id !== id), projects };
}

/// "New {singular}", or the first "New {singular} n" (n from 2) no definition of the list uses.
export function newDefinitionName(store: MetadataStore, kind: TaxonomyKind): string {
  const singular = taxonomyKinds.find((entry) => entry.kind === kind)!.singular;
  const taken = new Set(store[kind].map((definition) => definition.label.trim().toLowerCase()));
  const base = `New ${singular}`;
  if (!taken.has(base.toLowerCase())) return base;
  let n = 2;
  while (taken.has(`${base} ${n}`.toLowerCase())) n += 1;
  return `${base} ${n}`;
}

/// A copy of the store with a new definition at the end of the list.
export function addDefinition(store: MetadataStore, kind: TaxonomyKind, makeId?: () => string): MetadataStore {
  const created = createLabel(kind, newDefinitionName(store, kind), store[kind], makeId);
  return { ...store, [kind]: [...store[kind], created] };
}

/// Swaps a definition with its neighbour; its position becomes its order when saved.
export function moveDefinition(store: MetadataStore, kind: TaxonomyKind, index: number, step: -1 | 1): MetadataStore {
  const target = index + step;
  if (index < 0 || target < 0 || target >= store[kind].length) return store;
  const list = [...store[kind]];
  [list[index], list[target]] = [list[target], list[index]];
  return { ...store, [kind]: list };
}

/// The first problem of the definitions, or null when they can be saved.
export function validateTaxonomy(store: MetadataStore): string | null {
  for (const { kind, singular, plural } of taxonomyKinds) {
    const seen = new Set<string>();
    for (const definition of store[kind]) {
      const label = definition.label.trim();
      if (label === "") return `${singular} names cannot be empty`;
      const lower = label.toLowerCase();
      if (seen.has(lower)) return `${plural} contain duplicate name “${label}”`;
      seen.add(lower);
      if (!SIX_DIGIT_COLOR.test(definition.color)) return `${label} must use a six-digit color`;
    }
  }
  return null;
}
