// The projects view's preferences holder: the table state and the login's document, loaded once the
// organization store is first available, and written at once on every change after that. Nothing is
// written before loading, so the stored views can never be replaced by the in-memory defaults.
import { useCallback, useEffect, useRef, useState } from "react";
import type { MetadataStore } from "../shell/records";
import { afterPaint } from "../shared/idle";
import type { KeyValueStorage } from "./preferences";
import {
  canSaveNewView,
  defaultTablePreferences,
  deleteSelectedView,
  documentForState,
  openTablePreferences,
  persistTablePreferences,
  saveNewView,
  selectView,
  syncWithStore,
  tablePreferencesKey,
  toggleDefaultView,
  updateSelectedView,
  type PreferencesChange,
  type TablePreferencesDocument,
} from "./tablePreferences";
import { defaultTableState, type TableLayout, type TableState } from "./tableState";

export interface TablePreferencesOptions {
  storage: KeyValueStorage | null;
  login: string | null;
  /// The organization store; null while it is unavailable.
  store: MetadataStore | null;
  /// True once the root reported the store as loaded.
  storeLoaded: boolean;
  /// Storage keys whose preferences this page has opened already, kept by the root across mounts of
  /// the view (a login change mounts it anew); without it every opening counts as the first.
  opened?: Set<string>;
  newId?: () => string;
  now?: () => number;
}

interface Holder {
  state: TableState;
  document: TablePreferencesDocument;
  loaded: boolean;
  error: string | null;
  /// Raised whenever the search box must show the state's search and drop typed text.
  searchEpoch: number;
}

export function useTablePreferences({ storage, login, store, storeLoaded, opened, newId, now }: TablePreferencesOptions) {
  // Decided once per holder, so an effect run twice still sees the same answer.
  const firstOpening = useRef<boolean | null>(null);
  // Loaded in the first render already where the store is there (a return from another view): the
  // table is then drawn once, in its stored order, instead of in the default one and again.
  const openedAtMount = useRef<ReturnType<typeof openTablePreferences> | null>(null);
  const [holder, setHolder] = useState<Holder>(() => {
    if (storeLoaded) {
      firstOpening.current ??= !opened?.has(tablePreferencesKey(login));
      const change = openTablePreferences(storage, login, store, firstOpening.current);
      openedAtMount.current = change;
      return { state: change.state, document: change.document, loaded: true, error: null, searchEpoch: 1 };
    }
    return { state: defaultTableState(), document: defaultTablePreferences(), loaded: false, error: null, searchEpoch: 0 };
  });
  const pendingSearch = useRef<string | null>(null);
  const { state, document, loaded } = holder;

  // What loading at mount leaves to an effect: marking the login opened and storing a selected default.
  useEffect(() => {
    const change = openedAtMount.current;
    if (!change) return;
    openedAtMount.current = null;
    opened?.add(tablePreferencesKey(login));
    if (change.selectedDefault) persist(change.document);
  }, []);

  const persist = useCallback(
    (next: TablePreferencesDocument, extra: Partial<Holder> = {}) => {
      const result = persistTablePreferences(storage, login, next, store);
      setHolder((current) => ({ ...current, ...extra, document: result.document, error: result.error }));
    },
    [storage, login, store],
  );

  // Loading, once per holder, as soon as the organization store is there.
  useEffect(() => {
    if (loaded || !storeLoaded) return;
    if (firstOpening.current === null) {
      const key = tablePreferencesKey(login);
      firstOpening.current = !opened?.has(key);
      opened?.add(key);
    }
    const change = openTablePreferences(storage, login, store, firstOpening.current);
    pendingSearch.current = null;
    setHolder((current) => ({ ...current, state: change.state, document: change.document, loaded: true, searchEpoch: current.searchEpoch + 1 }));
    // The selected default is stored at once, so the next opening finds it selected.
    if (change.selectedDefault) persist(change.document);
  }, [loaded, storeLoaded, storage, login, store]);

  // Ids the store no longer defines leave the state and the saved views.
  useEffect(() => {
    if (!loaded || !store) return;
    const sync = syncWithStore(holder.state, holder.document, store);
    if (sync.document) persist(sync.document, sync.state ? { state: sync.state } : {});
    else if (sync.state) setHolder((current) => ({ ...current, state: sync.state! }));
    // Runs only when the store changes; the state's own changes are persisted below.
  }, [store, loaded]);

  // A change not yet written is written as the view ends or the page goes (a reload runs no
  // effect's end). Declared first, so it ends before the write below drops what is pending.
  const pendingWrite = useRef<(() => void) | null>(null);
  useEffect(() => {
    const flush = () => pendingWrite.current?.();
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, []);

  // Every change of the table state is written once the frame showing it has painted: a search
  // shows its rows without waiting for storage. A newer state or document takes the place of a
  // write still waiting, so no older document is written over a newer one.
  useEffect(() => {
    if (!loaded) return;
    const next = documentForState(document, state);
    if (!next) return;
    const write = () => {
      pendingWrite.current = null;
      const result = persistTablePreferences(storage, login, next, store);
      // A written state is the sanitised one; taking it over keeps the two equal, so this settles.
      const written = result.error === null && documentForState(result.document, state) ? { state: result.document.activeState } : {};
      setHolder((current) => ({ ...current, ...written, document: result.document, error: result.error }));
    };
    pendingWrite.current = write;
    const cancel = afterPaint(write);
    return () => {
      cancel();
      if (pendingWrite.current === write) pendingWrite.current = null;
    };
  }, [loaded, state, document, storage, login, store]);

  const apply = useCallback(
    (change: PreferencesChange, resetSearch: boolean) => {
      if (resetSearch) pendingSearch.current = null;
      persist(change.document, { state: change.state, ...(resetSearch ? { searchEpoch: holder.searchEpoch + 1 } : {}) });
    },
    [persist, holder.searchEpoch],
  );

  const operations = {
    selectView: (viewId: string | null) => {
      if (!loaded) return;
      apply(selectView(document, state, viewId, store), viewId !== null);
    },
    saveView: (name: string) => {
      // A refused save must not take the typed search text either.
      if (!loaded || !canSaveNewView(document) || name.trim() === "") return;
      apply(saveNewView(document, state, pendingSearch.current, name, (newId ?? (() => crypto.randomUUID()))(), (now ?? Date.now)()), true);
    },
    updateView: () => {
      if (!loaded) return;
      apply(updateSelectedView(document, state, pendingSearch.current, (now ?? Date.now)()), true);
    },
    deleteView: () => {
      if (loaded) persist(deleteSelectedView(document));
    },
    toggleDefault: () => {
      if (loaded) persist(toggleDefaultView(document));
    },
  };

  const setState = useCallback((change: (state: TableState) => TableState) => setHolder((current) => ({ ...current, state: change(current.state) })), []);
  const setLayout = useCallback((layout: TableLayout) => setState((current) => ({ ...current, layout })), [setState]);
  /// The search box reports text typed but not yet committed (null once committed).
  const setPendingSearch = useCallback((text: string | null) => {
    pendingSearch.current = text;
  }, []);

  return { ...holder, setState, setLayout, setPendingSearch, ...operations };
}
