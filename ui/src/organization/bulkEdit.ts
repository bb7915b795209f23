// One edit applied to many projects. Every selected entry is read before any is written, so two
// rows that share a key cannot see each other's half-applied result.
import type { ProjectRow } from "../projects/rows";
import type { MetadataStore, ProjectMetadata } from "../shell/records";
import {
  findExistingLabels,
  findMetadataEntry,
  normalizeMetadataStore,
  resolveLabel,
  resolveLabels,
  saveMetadataEntry,
  type LabelValue,
} from "./metadata";

export type SingleMode = "unchanged" | "set" | "clear";
export type ListMode = "unchanged" | "add" | "remove" | "replace" | "clear";

export interface BulkMetadataChange {
  category: { mode: SingleMode; value?: string };
  tags: { mode: ListMode; values?: string[] };
  role: { mode: SingleMode; value?: string };
  priority: { mode: SingleMode; value?: number };
  pillars: { mode: ListMode; values?: string[] };
  notes: { mode: SingleMode; value?: string };
}

function single<T>(current: T, field: { mode: SingleMode; value?: T }, cleared: T): T {
  if (field.mode === "set") return field.value ?? cleared;
  if (field.mode === "clear") return cleared;
  return current;
}

function list(current: readonly string[], field: { mode: ListMode; values?: string[] }): string[] {
  const operand = field.values ?? [];
  switch (field.mode) {
    case "add":
      return [...current, ...operand.filter((id, index) => !current.includes(id) && operand.indexOf(id) === index)];
    case "remove":
      return current.filter((id) => !operand.includes(id));
    case "replace":
      return [...new Set(operand)];
    case "clear":
      return [];
    default:
      return [...current];
  }
}

export function applyBulkChange(entry: ProjectMetadata, change: BulkMetadataChange): ProjectMetadata {
  return {
    categoryId: single(entry.categoryId, change.category, null),
    tagIds: list(entry.tagIds, change.tags),
    roleId: single(entry.roleId, change.role, null),
    priority: single(entry.priority, change.priority, null),
    pillarIds: list(entry.pillarIds, change.pillars),
    notes: single(entry.notes, change.notes, ""),
    resources: structuredClone(entry.resources),
  };
}

/// Writes the change into every selected row's entry, rows in selection order; where two rows
/// share a key the later row's entry stays there.
export function applyBulkEdit(
  store: MetadataStore,
  login: string,
  rows: readonly ProjectRow[],
  change: BulkMetadataChange,
): MetadataStore {
  const entries = rows.map((row) => structuredClone(findMetadataEntry(store, login, row)));
  return rows.reduce(
    (next, row, index) => saveMetadataEntry(next, login, row, applyBulkChange(entries[index], change)),
    store,
  );
}

/// Identifies a selection regardless of its order; the dialog resets when it changes.
export function selectionSignature(rows: readonly ProjectRow[]): string {
  const keys = rows.map((row) =>
    row.local
      ? `local:${row.local.rootId}:${row.local.folder.toLowerCase()}`
      : row.repo
        ? `github:${row.repo.name.toLowerCase()}`
        : row.id,
  );
  return JSON.stringify(keys.sort());
}

/// The dialog's working values: a mode per field and what the pickers hold.
export interface BulkForm {
  category: { mode: SingleMode; value: LabelValue };
  tags: { mode: ListMode; values: LabelValue[] };
  role: { mode: SingleMode; value: LabelValue };
  priority: { mode: SingleMode; value: number };
  pillars: { mode: ListMode; values: LabelValue[] };
  notes: { mode: SingleMode; value: string };
}

export const emptyBulkForm: BulkForm = Object.freeze({
  category: { mode: "unchanged", value: null },
  tags: { mode: "unchanged", values: [] },
  role: { mode: "unchanged", value: null },
  priority: { mode: "unchanged", value: 3 },
  pillars: { mode: "unchanged", values: [] },
  notes: { mode: "unchanged", value: "" },
}) as BulkForm;

export function bulkFormChanges(form: BulkForm): boolean {
  return Object.values(form).some((field) => field.mode !== "unchanged");
}

function resolveList(
  copy: MetadataStore,
  kind: "tags" | "pillars",
  field: { mode: ListMode; values: LabelValue[] },
): { ids?: string[]; missing: string[] } {
  if (field.mode === "remove") return findExistingLabels(copy, kind, field.values);
  if (field.mode === "add" || field.mode === "replace") return { ids: resolveLabels(copy, kind, field.values), missing: [] };
  return { missing: [] };
}

/// The fields whose checks can refuse a bulk edit, in the order they are checked.
export type BulkCheck = "category" | "role" | "tags" | "pillars";

interface Resolved {
  copy: MetadataStore;
  categoryId: string | null;
  roleId: string | null;
  tags: { ids?: string[]; missing: string[] };
  pillars: { ids?: string[]; missing: string[] };
  problems: { field: BulkCheck; message: string }[];
}

/// Resolves the pickers' labels in a copy of the store (creating typed ones) and lists every
/// check that fails, first to report first.
function resolveForm(store: MetadataStore, form: BulkForm): Resolved {
  const copy = structuredClone(store);
  const categoryId = form.category.mode === "set" ? resolveLabel(copy, "categories", form.category.value) : null;
  const tags = resolveList(copy, "tags", form.tags);
  const roleId = form.role.mode === "set" ? resolveLabel(copy, "roles", form.role.value) : null;
  const pillars = resolveList(copy, "pillars", form.pillars);
  const problems: Resolved["problems"] = [];
  if (form.category.mode === "set" && categoryId === null) problems.push({ field: "category", message: "Choose or create a category" });
  if (form.role.mode === "set" && roleId === null) problems.push({ field: "role", message: "Choose or create a role" });
  if (tags.missing.length > 0) problems.push({ field: "tags", message: `Remove mode only accepts existing tags: ${tags.missing.join(", ")}` });
  if (pillars.missing.length > 0)
    problems.push({ field: "pillars", message: `Remove mode only accepts existing pillars: ${pillars.missing.join(", ")}` });
  return { copy, categoryId, roleId, tags, pillars, problems };
}

/// What the check of `field` says about the form now, or null once the user mended it.
export function bulkCheckMessage(store: MetadataStore, form: BulkForm, field: BulkCheck): string | null {
  return resolveForm(store, form).problems.find((problem) => problem.field === field)?.message ?? null;
}

/// The document to save for a bulk edit, or the first check that failed. Labels typed into the
/// pickers are created once in a copy, which is dropped when a check fails.
export function bulkEditStore(
  store: MetadataStore,
  login: string,
  rows: readonly ProjectRow[],
  form: BulkForm,
): { store: MetadataStore; error: null } | { store: null; error: string; field: BulkCheck } {
  const { copy, categoryId, roleId, tags, pillars, problems } = resolveForm(store, form);
  if (problems.length > 0) return { store: null, error: problems[0].message, field: problems[0].field };

  const change: BulkMetadataChange = {
    category: form.category.mode === "set" ? { mode: "set", value: categoryId! } : { mode: form.category.mode },
    tags: tags.ids ? { mode: form.tags.mode, values: tags.ids } : { mode: form.tags.mode },
    role: form.role.mode === "set" ? { mode: "set", value: roleId! } : { mode: form.role.mode },
    priority: form.priority.mode === "set" ? { mode: "set", value: form.priority.value } : { mode: form.priority.mode },
    pillars: pillars.ids ? { mode: form.pillars.mode, values: pillars.ids } : { mode: form.pillars.mode },
    notes: form.notes.mode === "set" ? { mode: "set", value: form.notes.value } : { mode: form.notes.mode },
  };
  return { store: normalizeMetadataStore(applyBulkEdit(copy, login, rows, change)), error: null };
}
