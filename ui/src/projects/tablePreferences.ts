// The table state and the saved views, kept per login in the webview's storage. Everything read
// back is checked against the known keys and the current organization store, so an old, hand-edited
// or stale value (a filter on a deleted category) never reaches the table.
import type { MetadataStore } from "../shell/records";
import { TABLE_COLUMNS, type ColumnId } from "./columns";
import { writeJson, type KeyValueStorage } from "./preferences";
import { NO_PILLAR, NO_ROLE, UNCATEGORIZED, UNTAGGED, sortOptions, type MetadataFilters, type SortKey, type WorkQueue } from "./tableModel";
import { defaultTableState, type TableLayout, type TableState } from "./tableState";

export const TABLE_PREFERENCES_VERSION = 1;
export const MAX_SAVED_VIEWS = 50;
export const MAX_VIEW_NAME = 80;
export const MAX_SEARCH = 500;
export const MIN_COLUMN_WIDTH = 44;
export const MAX_COLUMN_WIDTH = 900;

export const SAVE_FAILED_PREFIX = "Table preferences could not be saved: ";
/// Why "Save new view" is disabled once the document is full.
export const VIEWS_FULL_TOOLTIP = `At most ${MAX_SAVED_VIEWS} views can be saved. Delete a saved view to save a new one.`;

export interface SavedView {
  id: string;
  name: string;
  state: TableState;
  /// Milliseconds since the Unix epoch; 0 when unknown.
  updatedAt: number;
}

export interface TablePreferencesDocument {
  schemaVersion: number;
  activeViewId: string | null;
  defaultViewId: string | null;
  activeState: TableState;
  views: SavedView[];
}

const REQUIRED_COLUMNS: ReadonlySet<string> = new Set(TABLE_COLUMNS.filter((column) => !column.hideable).map((column) => column.id));
const COLUMN_IDS: readonly ColumnId[] = TABLE_COLUMNS.map((column) => column.id);
const KNOWN_COLUMNS: ReadonlySet<string> = new Set(COLUMN_IDS);
const SORT_KEYS: ReadonlySet<string> = new Set(sortOptions.map((option) => option.key));
const WORK_QUEUES: ReadonlySet<string> = new Set(["all", "setup", "dirty", "ahead", "behind", "no-upstream", "git-problem", "uncategorized"]);

export function tablePreferencesKey(login: string | null | undefined): string {
  const name = (login ?? "").trim().toLowerCase() || "anonymous";
  // A lone surrogate cannot be percent-encoded; it becomes U+FFFD so the key is always made.
  const wellFormed = name.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
  return `quillbox.table-preferences.v${TABLE_PREFERENCES_VERSION}.${encodeURIComponent(wellFormed)}`;
}

export function defaultTablePreferences(): TablePreferencesDocument {
  return { schemaVersion: TABLE_PREFERENCES_VERSION, activeViewId: null, defaultViewId: null, activeState: defaultTableState(), views: [] };
}

type Loose = Record<string, unknown>;

function asObject(value: unknown): Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Loose) : {};
}

/// The string elements of a list, first occurrence kept; anything but an array is empty.
function stringList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((item): item is string => typeof item === "string"))];
}

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function sanitizeTableLayout(value: unknown): TableLayout {
  const stored = asObject(value);
  const storedOrder = stringList(stored.columnOrder).filter((id) => KNOWN_COLUMNS.has(id)) as ColumnId[];
  const columnOrder = [...storedOrder, ...COLUMN_IDS.filter((id) => !storedOrder.includes(id))];
  // Older layouts had no "added" column; it belongs next to "pushed" rather than at the end.
  const addedAt = columnOrder.indexOf("added");
  if (!storedOrder.includes("added") && columnOrder[addedAt + 1] !== "pushed") {
    columnOrder.splice(addedAt, 1);
    columnOrder.splice(columnOrder.indexOf("pushed"), 0, "added");
  }
  const hiddenColumns = stringList(stored.hiddenColumns).filter((id) => KNOWN_COLUMNS.has(id) && !REQUIRED_COLUMNS.has(id)) as ColumnId[];
  const storedWidths = asObject(stored.columnWidths);
  const columnWidths: Partial<Record<ColumnId, number>> = {};
  for (const id of COLUMN_IDS) {
    const width = storedWidths[id];
    if (isFiniteNumber(width)) columnWidths[id] = Math.floor(Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, width)) + 0.5);
  }
  return { density: stored.density === "comfortable" ? "comfortable" : "compact", columnOrder, hiddenColumns, columnWidths };
}

/// Ids a filter may keep: those the store defines for the kind, and the kind's none-marker. Without
/// a store (it failed to reload) every id is kept, so nothing is lost on that account.
function knownIds(value: unknown, store: MetadataStore | null, definitions: keyof MetadataStore, marker: string): string[] {
  const ids = stringList(value);
  if (!store) return ids;
  const defined = new Set((store[definitions] as { id: string }[]).map((definition) => definition.id));
  return ids.filter((id) => id === marker || defined.has(id));
}

function sanitizeMetadataFilters(value: unknown, store: MetadataStore | null): MetadataFilters {
  const stored = asObject(value);
  const priorities = Array.isArray(stored.priorities)
    ? [...new Set(stored.priorities.filter((item): item is number => Number.isInteger(item) && item >= 0 && item <= 5))]
    : [];
  return {
    categoryIds: knownIds(stored.categoryIds, store, "categories", UNCATEGORIZED),
    tagIds: knownIds(stored.tagIds, store, "tags", UNTAGGED),
    tagMode: stored.tagMode === "any" ? "any" : "all",
    roleIds: knownIds(stored.roleIds, store, "roles", NO_ROLE),
    priorities,
    pillarIds: knownIds(stored.pillarIds, store, "pillars", NO_PILLAR),
  };
}

export function sanitizeTableState(value: unknown, store: MetadataStore | null): TableState {
  const stored = asObject(value);
  return {
    search: typeof stored.search === "string" ? stored.search.slice(0, MAX_SEARCH) : "",
    visibility: stored.visibility === "public" || stored.visibility === "private" ? stored.visibility : "all",
    showArchived: typeof stored.showArchived === "boolean" ? stored.showArchived : true,
    showForks: typeof stored.showForks === "boolean" ? stored.showForks : true,
    sort: typeof stored.sort === "string" && SORT_KEYS.has(stored.sort) ? (stored.sort as SortKey) : "pushed",
    sortDirection: stored.sortDirection === "asc" || stored.sortDirection === "desc" ? stored.sortDirection : "desc",
    metadataFilters: sanitizeMetadataFilters(stored.metadataFilters, store),
    actionFilter: typeof stored.actionFilter === "string" && WORK_QUEUES.has(stored.actionFilter) ? (stored.actionFilter as WorkQueue) : "all",
    layout: sanitizeTableLayout(stored.layout),
  };
}

export function sanitizeTablePreferences(value: unknown, store: MetadataStore | null): TablePreferencesDocument {
  const stored = asObject(value);
  const views: SavedView[] = [];
  if (Array.isArray(stored.views)) {
    for (const item of stored.views) {
      const view = asObject(item);
      if (typeof view.id !== "string" || typeof view.name !== "string" || view.name.trim() === "") continue;
      views.push({
        id: view.id,
        name: view.name.trim().slice(0, MAX_VIEW_NAME),
        state: sanitizeTableState(view.state, store),
        updatedAt: isFiniteNumber(view.updatedAt) ? view.updatedAt : 0,
      });
      if (views.length === MAX_SAVED_VIEWS) break;
    }
  }
  const viewId = (id: unknown): string | null => (typeof id === "string" && views.some((view) => view.id === id) ? id : null);
  return {
    schemaVersion: TABLE_PREFERENCES_VERSION,
    activeViewId: viewId(stored.activeViewId),
    defaultViewId: viewId(stored.defaultViewId),
    activeState: sanitizeTableState(stored.activeState, store),
    views,
  };
}

/// The login's document; an unreadable storage or a broken value gives the defaults.
export function loadTablePreferences(storage: KeyValueStorage | null, login: string | null | undefined, store: MetadataStore | null): TablePreferencesDocument {
  try {
    const text = storage?.getItem(tablePreferencesKey(login));
    if (!text) return defaultTablePreferences();
    return sanitizeTablePreferences(JSON.parse(text), store);
  } catch {
    return defaultTablePreferences();
  }
}

/// Writes the sanitised document and answers it; a refusal of the storage is thrown to the caller.
export function saveTablePreferences(
  storage: KeyValueStorage | null,
  login: string | null | undefined,
  document: TablePreferencesDocument,
  store: MetadataStore | null,
): TablePreferencesDocument {
  const sanitized = sanitizeTablePreferences(document, store);
  writeJson(storage, tablePreferencesKey(login), sanitized);
  return sanitized;
}

export function initialTableState(document: TablePreferencesDocument): TableState {
  const defaultView = document.views.find((view) => view.id === document.defaultViewId);
  return defaultView ? defaultView.state : document.activeState;
}

// Operations on the document. Each answers the new document and the table state to apply; an
// operation that does not apply answers its inputs unchanged.

export interface PreferencesChange {
  document: TablePreferencesDocument;
  state: TableState;
}

const copyState = (state: TableState): TableState => structuredClone(state);

/// The state a save captures: text typed into the search box but not yet committed wins.
export function capturedState(state: TableState, pendingSearch: string | null): TableState {
  return pendingSearch === null || pendingSearch === state.search ? state : { ...state, search: pendingSearch };
}

export const selectedView = (document: TablePreferencesDocument): SavedView | null =>
  document.views.find((view) => view.id === document.activeViewId) ?? null;

export const canSaveNewView = (document: TablePreferencesDocument): boolean => document.views.length < MAX_SAVED_VIEWS;

/// `viewId` null selects "Current view" and keeps the state.
export function selectView(document: TablePreferencesDocument, state: TableState, viewId: string | null, store: MetadataStore | null): PreferencesChange {
  if (viewId === null) return { document: { ...document, activeViewId: null }, state };
  const view = document.views.find((candidate) => candidate.id === viewId);
  if (!view) return { document, state };
  const applied = sanitizeTableState(view.state, store);
  return { document: { ...document, activeViewId: viewId, activeState: applied }, state: applied };
}

/// Refused (inputs unchanged) once the document holds the most views it may keep: the write's
/// sanitising would drop the new view while the user believes it saved.
export function saveNewView(
  document: TablePreferencesDocument,
  state: TableState,
  pendingSearch: string | null,
  name: string,
  id: string,
  now: number,
): PreferencesChange {
  if (!canSaveNewView(document) || name.trim() === "") return { document, state };
  const captured = capturedState(state, pendingSearch);
  const view: SavedView = { id, name: name.trim().slice(0, MAX_VIEW_NAME), state: copyState(captured), updatedAt: now };
  return { document: { ...document, activeViewId: id, activeState: captured, views: [...document.views, view] }, state: captured };
}

export function updateSelectedView(document: TablePreferencesDocument, state: TableState, pendingSearch: string | null, now: number): PreferencesChange {
  const selected = selectedView(document);
  if (!selected) return { document, state };
  const captured = capturedState(state, pendingSearch);
  const views = document.views.map((view) => (view === selected ? { ...view, state: copyState(captured), updatedAt: now } : view));
  return { document: { ...document, activeState: captured, views }, state: captured };
}

export function deleteSelectedView(document: TablePreferencesDocument): TablePreferencesDocument {
  const selected = selectedView(document);
  if (!selected) return document;
  return {
    ...document,
    activeViewId: null,
    defaultViewId: document.defaultViewId === selected.id ? null : document.defaultViewId,
    views: document.views.filter((view) => view !== selected),
  };
}

export function toggleDefaultView(document: TablePreferencesDocument): TablePreferencesDocument {
  const selected = selectedView(document);
  if (!selected) return document;
  return { ...document, defaultViewId: document.defaultViewId === selected.id ? null : selected.id };
}

// The holder's persisting and its loaded-state rules.

export interface PersistResult {
  document: TablePreferencesDocument;
  /// null after a successful write.
  error: string | null;
}

/// A refused write keeps the document that was meant to be written, so the table goes on and the
/// next successful write stores it.
export function persistTablePreferences(
  storage: KeyValueStorage | null,
  login: string | null | undefined,
  document: TablePreferencesDocument,
  store: MetadataStore | null,
): PersistResult {
  try {
    return { document: saveTablePreferences(storage, login, document, store), error: null };
  } catch (error) {
    return { document, error: SAVE_FAILED_PREFIX + (error instanceof Error ? error.message : String(error)) };
  }
}

/// The document and state once loaded. The first opening of a login's preferences in the page
/// selects and applies a default view; a later one (the projects view shown again) takes the
/// stored state, so a return from another view keeps the table as the user left it.
export function openTablePreferences(
  storage: KeyValueStorage | null,
  login: string | null | undefined,
  store: MetadataStore | null,
  firstOpening = true,
): PreferencesChange & { selectedDefault: boolean } {
  const loaded = loadTablePreferences(storage, login, store);
  if (!firstOpening || loaded.defaultViewId === null) return { document: loaded, state: loaded.activeState, selectedDefault: false };
  const document = { ...loaded, activeViewId: loaded.defaultViewId };
  return { document, state: initialTableState(document), selectedDefault: loaded.activeViewId !== loaded.defaultViewId };
}

/// Comparison by value, whatever the order of the keys.
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) return false;
  const left = a as Loose;
  const right = b as Loose;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => key in right && sameValue(left[key], right[key]));
}

export interface StoreSync {
  /// null when the state needs no change.
  state: TableState | null;
  /// null when the document needs no write.
  document: TablePreferencesDocument | null;
}

/// After the organization store changed: ids it no longer defines leave the state and the document.
export function syncWithStore(state: TableState, document: TablePreferencesDocument, store: MetadataStore): StoreSync {
  const nextState = sanitizeTableState(state, store);
  const nextDocument = sanitizeTablePreferences(document, store);
  return { state: sameValue(nextState, state) ? null : nextState, document: sameValue(nextDocument, document) ? null : nextDocument };
}

/// The document to persist when the table state moved away from the stored active state, or null.
export function documentForState(document: TablePreferencesDocument, state: TableState): TablePreferencesDocument | null {
  return sameValue(document.activeState, state) ? null : { ...document, activeState: state };
}

// Changes the layout popover makes; each answers a whole new layout.

const REQUIRED = (id: ColumnId): boolean => REQUIRED_COLUMNS.has(id);

export function toggleColumnHidden(layout: TableLayout, id: ColumnId): TableLayout {
  if (REQUIRED(id)) return layout;
  const hidden = layout.hiddenColumns.includes(id);
  return { ...layout, hiddenColumns: hidden ? layout.hiddenColumns.filter((column) => column !== id) : [...layout.hiddenColumns, id] };
}

/// Swaps the column with its neighbour; nothing at either end.
export function moveColumn(layout: TableLayout, id: ColumnId, step: -1 | 1): TableLayout {
  const index = layout.columnOrder.indexOf(id);
  const other = index + step;
  if (index < 0 || other < 0 || other >= layout.columnOrder.length) return layout;
  const columnOrder = [...layout.columnOrder];
  [columnOrder[index], columnOrder[other]] = [columnOrder[other], columnOrder[index]];
  return { ...layout, columnOrder };
}

export const isRequiredColumn = REQUIRED;
