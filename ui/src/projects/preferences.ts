// The page's own entries in the webview's storage: favourites and pins, the cached repository
// listing and the legacy token of an earlier page. Storage is passed in so tests use a fake.
import type { Repo } from "../shell/records";
import type { ProjectRow } from "./rows";

/// The part of the webview's `Storage` the page uses.
export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export const PREFERENCES_KEY = "quillbox.preferences.v1";
export const REPO_CACHE_KEY = "quillbox.cache";
export const LEGACY_TOKEN_KEY = "quillbox.token";

/// The webview's local storage, or null where the page may not use it.
export function browserStorage(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readJson(storage: KeyValueStorage | null, key: string): unknown {
  const text = storage?.getItem(key);
  if (text == null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/// Throws the storage's own error when it refuses the write; the caller shows it.
export function writeJson(storage: KeyValueStorage | null, key: string, value: unknown): void {
  if (!storage) throw new Error("The page's local storage is unavailable");
  storage.setItem(key, JSON.stringify(value));
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export interface ProjectPreference {
  favorite: boolean;
  pinned: boolean;
}

/// All logins' flags, keyed "{login}/{row key}" lower-cased as a whole.
export type ProjectPreferences = Record<string, ProjectPreference>;

export type PreferenceFlag = keyof ProjectPreference;

export interface PreferenceIds {
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
}

/// Keys under which a row's flags may stand, current form first. Older forms let flags saved while
/// a project was a local row be found once it joins its repository.
function candidateKeys(login: string, row: ProjectRow): string[] {
  const keys = [row.id];
  if (row.local) keys.push(`local:${row.local.rootId}:${row.local.folder}`, `local:${row.local.folder}`);
  if (row.repo) keys.push(row.name);
  return [...new Set(keys.map((key) => `${login}/${key}`.toLowerCase()))];
}

function entryFor(preferences: ProjectPreferences, login: string, row: ProjectRow): ProjectPreference | null {
  for (const key of candidateKeys(login, row)) {
    if (Object.hasOwn(preferences, key)) return preferences[key];
  }
  return null;
}

export const preferencesStore = {
  /// A missing entry or one that does not parse reads as no flags at all.
  read(storage: KeyValueStorage | null = browserStorage()): ProjectPreferences {
    const stored = readJson(storage, PREFERENCES_KEY);
    if (!isObject(stored)) return {};
    return Object.fromEntries(
      Object.entries(stored)
        .filter((member): member is [string, Record<string, unknown>] => isObject(member[1]))
        .map(([key, value]) => [key, { favorite: value.favorite === true, pinned: value.pinned === true }]),
    );
  },

  write(preferences: ProjectPreferences, storage: KeyValueStorage | null = browserStorage()): void {
    writeJson(storage, PREFERENCES_KEY, preferences);
  },

  candidateKeys,

  ids(preferences: ProjectPreferences, login: string, rows: readonly ProjectRow[]): PreferenceIds {
    const favoriteIds = new Set<string>();
    const pinnedIds = new Set<string>();
    // Every key of a login's entry starts with the login; without any, no row has flags.
    const prefix = `${login}/`.toLowerCase();
    if (login && Object.keys(preferences).some((key) => key.startsWith(prefix))) {
      for (const row of rows) {
        const entry = entryFor(preferences, login, row);
        if (entry?.favorite) favoriteIds.add(row.id);
        if (entry?.pinned) pinnedIds.add(row.id);
      }
    }
    return { favoriteIds, pinnedIds };
  },

  /// The preferences with one flag of one row flipped, stored under the row's current key only.
  /// Without a login nothing changes.
  toggle(preferences: ProjectPreferences, login: string, row: ProjectRow, flag: PreferenceFlag): ProjectPreferences {
    if (!login) return preferences;
    const [first, ...older] = candidateKeys(login, row);
    const entry = { ...(entryFor(preferences, login, row) ?? { favorite: false, pinned: false }) };
    entry[flag] = !entry[flag];
    const next = { ...preferences };
    for (const key of older) delete next[key];
    if (entry.favorite || entry.pinned) next[first] = entry;
    else delete next[first];
    return next;
  },
};

export interface RepoCache {
  login: string;
  repos: Repo[];
}

/// The last repository listing, or null when none is stored or it does not parse.
export function readRepoCache(storage: KeyValueStorage | null = browserStorage()): RepoCache | null {
  const stored = readJson(storage, REPO_CACHE_KEY);
  if (!isObject(stored) || typeof stored.login !== "string" || !Array.isArray(stored.repos)) return null;
  return { login: stored.login, repos: stored.repos as Repo[] };
}

export function writeRepoCache(cache: RepoCache, storage: KeyValueStorage | null = browserStorage()): void {
  writeJson(storage, REPO_CACHE_KEY, { login: cache.login, repos: cache.repos });
}

export function clearRepoCache(storage: KeyValueStorage | null = browserStorage()): void {
  storage?.removeItem(REPO_CACHE_KEY);
}

/// The token an earlier page kept in plain text, or null. It is only ever read and removed: the
/// caller removes it once the credential store is known to hold a token, so a failed migration
/// never loses the user's only copy.
export function readLegacyToken(storage: KeyValueStorage | null = browserStorage()): string | null {
  const text = storage?.getItem(LEGACY_TOKEN_KEY);
  if (text == null) return null;
  let token = text;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === "string") token = parsed;
  } catch {
    // Stored as bare text.
  }
  return token.trim() === "" ? null : token;
}

export function removeLegacyToken(storage: KeyValueStorage | null = browserStorage()): void {
  storage?.removeItem(LEGACY_TOKEN_KEY);
}
