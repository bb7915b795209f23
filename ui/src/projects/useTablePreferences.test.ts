import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { MetadataStore } from "../shell/records";
import type { KeyValueStorage } from "./preferences";
import { MAX_SAVED_VIEWS, defaultTablePreferences, tablePreferencesKey, type TablePreferencesDocument } from "./tablePreferences";
import { defaultTableState } from "./tableState";
import { useTablePreferences, type TablePreferencesOptions } from "./useTablePreferences";

afterEach(cleanup);

const category = { id: "cat-a", label: "A", color: "#112233", description: "", order: 0 };
const store: MetadataStore = { schemaVersion: 1, categories: [category], tags: [], roles: [], pillars: [], projects: {} };
const KEY = tablePreferencesKey("dev");

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  let refuse: string | null = null;
  const storage: KeyValueStorage = {
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      if (refuse) throw new Error(refuse);
      data.set(key, value);
    },
    removeItem: (key) => void data.delete(key),
  };
  return { storage, data, refuse: (message: string | null) => (refuse = message), stored: () => JSON.parse(data.get(KEY)!) as TablePreferencesDocument };
}

let ids = 0;
function hook(options: Partial<TablePreferencesOptions>) {
  const base: TablePreferencesOptions = { storage: null, login: "Dev", store, storeLoaded: true, newId: () => `id-${++ids}`, now: () => 1000 };
  return renderHook((props: Partial<TablePreferencesOptions>) => useTablePreferences({ ...base, ...options, ...props }), { initialProps: {} });
}

const withViews = (count: number, extra: Partial<TablePreferencesDocument> = {}): string =>
  JSON.stringify({
    ...defaultTablePreferences(),
    views: Array.from({ length: count }, (_, index) => ({ id: `v${index}`, name: `View ${index}`, state: { ...defaultTableState(), sort: "stars" }, updatedAt: 1 })),
    ...extra,
  });

describe("useTablePreferences", () => {
  it("writes nothing before the store is loaded, then applies the default view once", () => {
    const memory = memoryStorage({ [KEY]: withViews(2, { defaultViewId: "v1", activeViewId: "v0" }) });
    const { result, rerender } = hook({ storage: memory.storage, storeLoaded: false });
    act(() => result.current.setState((state) => ({ ...state, sort: "name" })));
    act(() => result.current.saveView("Early"));
    expect(result.current.loaded).toBe(false);
    expect(memory.stored().views).toHaveLength(2);
    rerender({ storeLoaded: true });
    expect(result.current.loaded).toBe(true);
    expect(result.current.document.activeViewId).toBe("v1");
    expect(result.current.state.sort).toBe("stars");
    expect(result.current.searchEpoch).toBe(1);
  });

  it("applies the default view only when the login's preferences are first opened in the page", () => {
    const memory = memoryStorage({ [KEY]: withViews(2, { defaultViewId: "v1" }) });
    const opened = new Set<string>();
    const first = hook({ storage: memory.storage, opened });
    expect(first.result.current.document.activeViewId).toBe("v1");
    expect(memory.stored().activeViewId).toBe("v1");
    act(() => first.result.current.selectView(null));
    act(() => first.result.current.setState((state) => ({ ...state, sort: "name", search: "" })));
    first.unmount();
    // The view comes back (from the statistics, say): the table state is the user's, not the default's.
    const again = hook({ storage: memory.storage, opened });
    expect(again.result.current.document.activeViewId).toBeNull();
    expect(again.result.current.state.sort).toBe("name");
    again.unmount();
    // Another login, or the page opened again, applies its default afresh.
    expect(hook({ storage: memory.storage, opened: new Set() }).result.current.state.sort).toBe("stars");
  });

  it("loads the defaults from a corrupt value and writes a valid document on the next change", async () => {
    const memory = memoryStorage({ [KEY]: "{not json" });
    const { result } = hook({ storage: memory.storage });
    expect(result.current.state).toEqual(defaultTableState());
    act(() => result.current.setState((state) => ({ ...state, sort: "size", layout: { ...state.layout, hiddenColumns: ["stars"] } })));
    await vi.waitFor(() => expect(memory.stored().activeState).toMatchObject({ sort: "size", layout: { hiddenColumns: ["stars"] } }));
  });

  it("writes a change once its frame has painted, the latest of quick changes, and at once when the view ends first", async () => {
    const memory = memoryStorage();
    const { result, unmount } = hook({ storage: memory.storage });
    const written = () => (memory.data.has(KEY) ? memory.stored().activeState.search : null);
    act(() => result.current.setState((state) => ({ ...state, search: "first" })));
    expect(written()).not.toBe("first");
    await vi.waitFor(() => expect(memory.stored().activeState.search).toBe("first"));
    act(() => result.current.setState((state) => ({ ...state, search: "second" })));
    act(() => result.current.setState((state) => ({ ...state, sort: "size" })));
    await vi.waitFor(() => expect(memory.stored().activeState).toMatchObject({ search: "second", sort: "size" }));
    act(() => result.current.setState((state) => ({ ...state, search: "last" })));
    unmount();
    expect(memory.stored().activeState).toMatchObject({ search: "last", sort: "size" });
  });

  it("keeps a view saved while an earlier change waits to be written", async () => {
    const memory = memoryStorage();
    const { result } = hook({ storage: memory.storage });
    act(() => result.current.setState((state) => ({ ...state, sort: "size" })));
    act(() => result.current.saveView("Mine"));
    await vi.waitFor(() => expect(memory.stored().activeState.sort).toBe("size"));
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(memory.stored().views.map((view) => view.name)).toEqual(["Mine"]);
    expect(result.current.document.views.map((view) => view.name)).toEqual(["Mine"]);
  });

  it("keeps a refused write in memory with its message and clears it on the next success", async () => {
    const memory = memoryStorage();
    const { result } = hook({ storage: memory.storage });
    memory.refuse("The quota has been exceeded.");
    act(() => result.current.setState((state) => ({ ...state, showForks: false })));
    await vi.waitFor(() => expect(result.current.error).toBe("Table preferences could not be saved: The quota has been exceeded."));
    expect(result.current.document.activeState.showForks).toBe(false);
    memory.refuse(null);
    act(() => result.current.setState((state) => ({ ...state, showArchived: false })));
    await vi.waitFor(() => expect(result.current.error).toBeNull());
    expect(memory.stored().activeState).toMatchObject({ showForks: false, showArchived: false });
  });

  it("saves a view with the typed search, makes it default, and refuses a 51st view", () => {
    const memory = memoryStorage({ [KEY]: withViews(MAX_SAVED_VIEWS - 1) });
    const { result } = hook({ storage: memory.storage });
    act(() => result.current.setPendingSearch("typed"));
    act(() => result.current.saveView("Mine"));
    act(() => result.current.toggleDefault());
    const stored = memory.stored();
    expect(stored.views).toHaveLength(MAX_SAVED_VIEWS);
    expect(stored.views.at(-1)).toMatchObject({ name: "Mine", state: { search: "typed" }, updatedAt: 1000 });
    expect(stored.defaultViewId).toBe(stored.views.at(-1)!.id);
    expect(result.current.state.search).toBe("typed");
    act(() => result.current.setPendingSearch("still typing"));
    act(() => result.current.saveView("One too many"));
    expect(memory.stored().views.map((view) => view.name)).not.toContain("One too many");
    expect(result.current.searchEpoch).toBe(2);
    act(() => result.current.updateView());
    expect(memory.stored().views.at(-1)!.state.search).toBe("still typing");
    expect(result.current.document.activeViewId).toBe(stored.views.at(-1)!.id);
  });

  it("drops a deleted category from the state and the saved views, and writes the document", () => {
    const filtered = { ...defaultTableState(), metadataFilters: { ...defaultTableState().metadataFilters, categoryIds: ["cat-a"] } };
    const memory = memoryStorage({
      [KEY]: JSON.stringify({ ...defaultTablePreferences(), activeState: filtered, views: [{ id: "v", name: "V", state: filtered, updatedAt: 1 }] }),
    });
    const { result, rerender } = hook({ storage: memory.storage });
    expect(result.current.state.metadataFilters.categoryIds).toEqual(["cat-a"]);
    rerender({ store: { ...store, categories: [] } });
    expect(result.current.state.metadataFilters.categoryIds).toEqual([]);
    expect(memory.stored().views[0].state.metadataFilters.categoryIds).toEqual([]);
    expect(memory.stored().activeState.metadataFilters.categoryIds).toEqual([]);
  });
});
