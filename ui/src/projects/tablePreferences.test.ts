import { describe, expect, it } from "vitest";
import type { MetadataStore } from "../shell/records";
import type { KeyValueStorage } from "./preferences";
import {
  MAX_SAVED_VIEWS,
  canSaveNewView,
  defaultTablePreferences,
  deleteSelectedView,
  documentForState,
  initialTableState,
  loadTablePreferences,
  moveColumn,
  toggleColumnHidden,
  openTablePreferences,
  persistTablePreferences,
  sanitizeTableLayout,
  sanitizeTablePreferences,
  sanitizeTableState,
  saveNewView,
  selectView,
  syncWithStore,
  tablePreferencesKey,
  toggleDefaultView,
  updateSelectedView,
  type SavedView,
  type TablePreferencesDocument,
} from "./tablePreferences";
import { defaultTableState, type TableState } from "./tableState";

const definition = (id: string) => ({ id, label: id, color: "#112233", description: "", order: 0 });
const store: MetadataStore = {
  schemaVersion: 1,
  categories: [definition("cat-a")],
  tags: [definition("tag-a")],
  roles: [],
  pillars: [],
  projects: {},
};

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}

const view = (id: string, state: Partial<TableState> = {}): SavedView => ({ id, name: id, state: { ...defaultTableState(), ...state }, updatedAt: 1 });
const doc = (extra: Partial<TablePreferencesDocument>): TablePreferencesDocument => ({ ...defaultTablePreferences(), ...extra });

describe("tablePreferencesKey", () => {
  it.each([
    ["Dev-One", "quillbox.table-preferences.v1.dev-one"],
    ["  Dev-One\t", "quillbox.table-preferences.v1.dev-one"],
    ["", "quillbox.table-preferences.v1.anonymous"],
    ["   ", "quillbox.table-preferences.v1.anonymous"],
    [null, "quillbox.table-preferences.v1.anonymous"],
    ["a b/ä*(x)", "quillbox.table-preferences.v1.a%20b%2F%C3%A4*(x)"],
  ])("%j → %s", (login, key) => expect(tablePreferencesKey(login)).toBe(key));

  it("makes a key even from a lone surrogate", () => {
    expect(tablePreferencesKey("a\uD800")).toBe("quillbox.table-preferences.v1.a%EF%BF%BD");
  });
});

describe("sanitizeTableLayout", () => {
  it("keeps known ids once, appends the rest and puts a missing added before pushed", () => {
    expect(sanitizeTableLayout({ columnOrder: ["pushed", "project", "pushed", "bogus", 7] }).columnOrder).toEqual([
      "added", "pushed", "project", "details", "selection", "language", "health", "size", "stars", "actions",
    ]);
  });

  it("leaves a stored added where it stands", () => {
    const order = ["added", "details", "selection", "project", "language", "health", "size", "stars", "pushed", "actions"];
    expect(sanitizeTableLayout({ columnOrder: order }).columnOrder).toEqual(order);
  });

  it("cleans hidden columns, widths and density", () => {
    expect(
      sanitizeTableLayout({
        density: "Comfortable",
        hiddenColumns: ["project", "size", "size", "nope"],
        columnWidths: { stars: 12.4, language: 1000, size: 120.5, health: "200", bogus: 100, pushed: Number.NaN, added: 44.49 },
      }),
    ).toEqual({
      density: "compact",
      columnOrder: defaultTableState().layout.columnOrder,
      hiddenColumns: ["size"],
      // Widths keyed in default column order.
      columnWidths: { language: 900, size: 121, stars: 44, added: 44 },
    });
    expect(Object.keys(sanitizeTableLayout({ columnWidths: { stars: 80, language: 90 } }).columnWidths)).toEqual(["language", "stars"]);
    expect(sanitizeTableLayout({ density: "comfortable" }).density).toBe("comfortable");
  });

  it.each([null, [], "x", 3])("reads %j as the default layout", (value) => {
    expect(sanitizeTableLayout(value)).toEqual(defaultTableState().layout);
  });
});

describe("sanitizeTableState", () => {
  it("replaces each invalid value by its default and keeps valid ones", () => {
    const state = sanitizeTableState(
      {
        search: "x".repeat(600),
        visibility: "secret",
        showArchived: "no",
        showForks: false,
        sort: "unknown",
        sortDirection: "asc",
        actionFilter: "dirty",
        metadataFilters: {
          categoryIds: ["gone", "cat-a", "__uncategorized__", "cat-a"],
          tagIds: ["tag-a", "__no_role__"],
          tagMode: "ANY",
          roleIds: ["__no_role__", 5],
          priorities: [0, 3, 3, 6, 2.5, "1", -1],
          pillarIds: "__no_pillar__",
        },
      },
      store,
    );
    expect(state.search).toHaveLength(500);
    expect(state).toMatchObject({ visibility: "all", showArchived: true, showForks: false, sort: "pushed", sortDirection: "asc", actionFilter: "dirty" });
    expect(state.metadataFilters).toEqual({
      categoryIds: ["cat-a", "__uncategorized__"],
      tagIds: ["tag-a"],
      tagMode: "all",
      roleIds: ["__no_role__"],
      priorities: [0, 3],
      pillarIds: [],
    });
  });

  it("keeps organization ids while no store is available", () => {
    expect(sanitizeTableState({ metadataFilters: { categoryIds: ["gone", "gone"] } }, null).metadataFilters.categoryIds).toEqual(["gone"]);
  });

  it("turns a non-object into the default state", () => {
    expect(sanitizeTableState([1], store)).toEqual(defaultTableState());
  });
});

describe("sanitizeTablePreferences", () => {
  it("drops unnamed views, keeps the first 50 and clears ids of dropped views", () => {
    const stored = Array.from({ length: 60 }, (_, index) => ({ id: `v${index}`, name: index === 2 ? "   " : ` View ${index} `, state: {}, updatedAt: index }));
    const result = sanitizeTablePreferences({ schemaVersion: 9, views: stored, activeViewId: "v55", defaultViewId: "v3" }, store);
    expect(result.views).toHaveLength(MAX_SAVED_VIEWS);
    expect(result.views[2]).toMatchObject({ id: "v3", name: "View 3" });
    expect(result.views.at(-1)!.id).toBe("v50");
    expect(result).toMatchObject({ schemaVersion: 1, activeViewId: null, defaultViewId: "v3" });
  });

  it("cleans each view and writes its keys in the fixed order", () => {
    const result = sanitizeTablePreferences(
      { views: [{ updatedAt: "soon", state: null, name: "n".repeat(90), id: "a", extra: 1 }, { id: 5, name: "x" }, "junk"], activeViewId: "a" },
      store,
    );
    expect(result.views).toEqual([{ id: "a", name: "n".repeat(80), state: defaultTableState(), updatedAt: 0 }]);
    expect(Object.keys(result)).toEqual(["schemaVersion", "activeViewId", "defaultViewId", "activeState", "views"]);
    expect(Object.keys(result.views[0])).toEqual(["id", "name", "state", "updatedAt"]);
    expect(Object.keys(result.activeState)).toEqual(["search", "visibility", "showArchived", "showForks", "sort", "sortDirection", "metadataFilters", "actionFilter", "layout"]);
    expect(Object.keys(result.activeState.layout)).toEqual(["density", "columnOrder", "hiddenColumns", "columnWidths"]);
  });
});

describe("loading and saving", () => {
  const key = tablePreferencesKey("dev-one");

  it.each([
    ["no value", {}],
    ["an empty value", { [key]: "" }],
    ["text that is not JSON", { [key]: "{oops" }],
    ["a JSON array", { [key]: "[1,2]" }],
  ])("loads the defaults from %s", (_, initial) => {
    expect(loadTablePreferences(memoryStorage(initial), "Dev-One", store)).toEqual(defaultTablePreferences());
  });

  it("loads the defaults when the storage itself fails", () => {
    const broken: KeyValueStorage = { getItem: () => { throw new Error("denied"); }, setItem: () => {}, removeItem: () => {} };
    expect(loadTablePreferences(broken, "x", store)).toEqual(defaultTablePreferences());
    expect(loadTablePreferences(null, "x", store)).toEqual(defaultTablePreferences());
  });

  it("writes the sanitised document as compact JSON and reads it back under the shared key", () => {
    const storage = memoryStorage();
    const document = doc({ activeState: { ...defaultTableState(), sort: "name", metadataFilters: { ...defaultTableState().metadataFilters, categoryIds: ["gone"] } } });
    const written = persistTablePreferences(storage, " DEV-ONE ", document, store);
    expect(written.error).toBeNull();
    expect(written.document.activeState.metadataFilters.categoryIds).toEqual([]);
    expect(storage.data.get(key)).toBe(JSON.stringify(written.document));
    expect(loadTablePreferences(storage, "dev-one", store)).toEqual(written.document);
  });

  it("keeps the unsanitised document and reports the storage's message when the write fails", () => {
    const full: KeyValueStorage = { getItem: () => null, setItem: () => { throw new Error("QuotaExceededError"); }, removeItem: () => {} };
    const document = doc({ views: [view("a")], activeViewId: "ghost" });
    expect(persistTablePreferences(full, "x", document, store)).toEqual({
      document,
      error: "Table preferences could not be saved: QuotaExceededError",
    });
  });
});

describe("opening", () => {
  const views = [view("a", { sort: "name" }), view("b", { sort: "stars" })];

  it("selects and applies the default view over the stored active one", () => {
    const storage = memoryStorage({ [tablePreferencesKey("x")]: JSON.stringify(doc({ views, activeViewId: "b", defaultViewId: "a", activeState: { ...defaultTableState(), sort: "size" } })) });
    const opened = openTablePreferences(storage, "x", store);
    expect(opened.document.activeViewId).toBe("a");
    expect(opened.state.sort).toBe("name");
    expect(opened.selectedDefault).toBe(true);
    // Opened again in the same page: what the user left stays, default or not.
    const again = openTablePreferences(storage, "x", store, false);
    expect(again.document.activeViewId).toBe("b");
    expect(again.state.sort).toBe("size");
  });

  it("keeps the stored selection and state without a default view", () => {
    const document = doc({ views, activeViewId: "b", activeState: { ...defaultTableState(), sort: "size" } });
    expect(initialTableState(document).sort).toBe("size");
    const opened = openTablePreferences(memoryStorage({ [tablePreferencesKey("x")]: JSON.stringify(document) }), "x", store);
    expect(opened.document.activeViewId).toBe("b");
    expect(opened.state.sort).toBe("size");
  });
});

describe("view operations", () => {
  const state = { ...defaultTableState(), search: "old", sort: "name" as const };

  it("saves a new view with the uncommitted search and selects it", () => {
    const change = saveNewView(doc({ views: [view("a")] }), state, "typed", " Mine ", "new-id", 42);
    expect(change.state.search).toBe("typed");
    expect(change.document.activeViewId).toBe("new-id");
    expect(change.document.activeState).toEqual(change.state);
    expect(change.document.views[1]).toEqual({ id: "new-id", name: "Mine", state: change.state, updatedAt: 42 });
    // The saved copy does not share objects with the live state.
    expect(change.document.views[1].state.layout).not.toBe(change.state.layout);
  });

  it("refuses a new view once 50 are saved, leaving everything as it was", () => {
    const full = doc({ views: Array.from({ length: MAX_SAVED_VIEWS }, (_, index) => view(`v${index}`)) });
    expect(canSaveNewView(full)).toBe(false);
    expect(canSaveNewView(doc({ views: full.views.slice(1) }))).toBe(true);
    const change = saveNewView(full, state, "typed", "Mine", "new-id", 1);
    expect(change.document).toBe(full);
    expect(change.state).toBe(state);
  });

  it("selecting a view applies its sanitised state; Current view keeps the state; an unknown id does nothing", () => {
    const document = doc({ views: [view("a", { sort: "stars", metadataFilters: { ...defaultTableState().metadataFilters, tagIds: ["gone", "tag-a"] } })] });
    const picked = selectView(document, state, "a", store);
    expect(picked.state.sort).toBe("stars");
    expect(picked.state.metadataFilters.tagIds).toEqual(["tag-a"]);
    expect(picked.document).toMatchObject({ activeViewId: "a", activeState: picked.state });
    const current = selectView(picked.document, picked.state, null, store);
    expect(current.document.activeViewId).toBeNull();
    expect(current.state).toBe(picked.state);
    expect(selectView(document, state, "zzz", store)).toEqual({ document, state });
  });

  it("updates only the selected view", () => {
    const document = doc({ views: [view("a"), view("b")], activeViewId: "b" });
    const change = updateSelectedView(document, state, null, 99);
    expect(change.document.views[0]).toBe(document.views[0]);
    expect(change.document.views[1]).toMatchObject({ id: "b", updatedAt: 99, state: { search: "old", sort: "name" } });
    expect(updateSelectedView(doc({ views: [view("a")] }), state, null, 1).document.views[0].updatedAt).toBe(1);
  });

  it.each([
    ["the default view", "a", null],
    ["another view", "b", "a"],
  ])("deleting %s", (_, selected, expectedDefault) => {
    const document = doc({ views: [view("a"), view("b")], activeViewId: selected, defaultViewId: "a" });
    const result = deleteSelectedView(document);
    expect(result.views.map((item) => item.id)).toEqual(["a", "b"].filter((id) => id !== selected));
    expect(result.activeViewId).toBeNull();
    expect(result.defaultViewId).toBe(expectedDefault);
  });

  it("toggles the default of the selected view and does nothing without a selection", () => {
    const document = doc({ views: [view("a")], activeViewId: "a" });
    const on = toggleDefaultView(document);
    expect(on.defaultViewId).toBe("a");
    expect(toggleDefaultView(on).defaultViewId).toBeNull();
    const none = doc({ views: [view("a")] });
    expect(toggleDefaultView(none)).toBe(none);
    expect(deleteSelectedView(none)).toBe(none);
  });
});

describe("keeping storage in step", () => {
  it("drops a deleted category from the state and from every saved view", () => {
    const filtered = { ...defaultTableState(), metadataFilters: { ...defaultTableState().metadataFilters, categoryIds: ["cat-a"] } };
    const document = doc({ activeState: filtered, views: [view("a", { metadataFilters: filtered.metadataFilters })] });
    const withoutCategory = { ...store, categories: [] };
    const sync = syncWithStore(filtered, document, withoutCategory);
    expect(sync.state!.metadataFilters.categoryIds).toEqual([]);
    expect(sync.document!.views[0].state.metadataFilters.categoryIds).toEqual([]);
    expect(syncWithStore(filtered, document, store)).toEqual({ state: null, document: null });
  });

  it("persists only a state that differs by value", () => {
    const document = doc({});
    const reordered = Object.fromEntries(Object.entries(defaultTableState()).reverse()) as unknown as TableState;
    expect(documentForState(document, reordered)).toBeNull();
    expect(documentForState(document, { ...reordered, showForks: false })!.activeState.showForks).toBe(false);
  });
});

describe("layout changes", () => {
  const layout = defaultTableState().layout;

  it("hides and shows a column but never a required one", () => {
    const hidden = toggleColumnHidden(layout, "size");
    expect(hidden.hiddenColumns).toEqual(["size"]);
    expect(toggleColumnHidden(hidden, "size").hiddenColumns).toEqual([]);
    expect(toggleColumnHidden(layout, "project")).toBe(layout);
  });

  it("swaps a column with its neighbour and stops at the ends", () => {
    expect(moveColumn(layout, "language", -1).columnOrder.slice(1, 4)).toEqual(["selection", "language", "project"]);
    expect(moveColumn(layout, "actions", 1)).toBe(layout);
    expect(moveColumn(layout, "details", -1)).toBe(layout);
  });
});
